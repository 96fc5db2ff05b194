# cpython: differs - the private module _qm exists only in this runtime.
import _qm

d = _qm.defaultdict(list)
d['a'].append(1)
d['a'].append(2)
print(dict(d), d.default_factory is list)
seeded = _qm.defaultdict(int, {'x': 5})
seeded['y'] += 1
print(seeded)
plain = _qm.defaultdict(None)
try:
    plain['missing']
except KeyError as e:
    print('KeyError', e.args)
print(_qm_defaultdict(list, {1: 2}), _qm_defaultdict.__name__)
print(_qm.exists('/etc/passwd'))
try:
    _qm.denied('open', 'x')
except PermissionError as e:
    print('PermissionError', e.args[0])
try:
    _qm.defaultdict()
except TypeError as e:
    print('TypeError', e.args[0])
