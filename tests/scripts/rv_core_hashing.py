# cpython: differs - hash values are the player's own (FNV-1a strings, the
# tuple and frozenset mixes, floats by their bits), and a __hash__ found
# along the MRO wins over an __eq__ defined lower down.
# Hashing and the shared table seen from script code, with the special
# methods written as real class-statement functions.


def show(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__ + ':', e.args[0])


print('-- values')
print(hash(None), hash(True), hash(False), hash(-1), hash(257))
print(hash(''), hash(b''), hash('qm'), hash(b'qm'))
print(hash(()), hash((1, 2)), hash(((), 'a')))
print(hash(2.0), hash(-3.0), hash(-0.0), hash(1e19), hash(0.5), hash(float('inf')))
print(hash(frozenset()), hash(frozenset([1, 2])), hash(frozenset([2, 1])))


class EqOnly:
    def __eq__(self, other):
        return True


class LambdaEq:
    __eq__ = lambda self, other: True


class NoneHash:
    __hash__ = None


class NoneHashChild(NoneHash):
    pass


class StrHash:
    def __hash__(self):
        return 'seven'


class BoolHash:
    def __hash__(self):
        return True


class HashBase:
    def __hash__(self):
        return -12345678901234


class EqOverHash(HashBase):
    def __eq__(self, other):
        return True


class Raises:
    def __hash__(self):
        raise ValueError('no hash today')


print('-- instance rules')
show('eq only:', lambda: hash(EqOnly()))
show('lambda eq:', lambda: hash(LambdaEq()))
show('hash None:', lambda: hash(NoneHash()))
show('inherited None:', lambda: hash(NoneHashChild()))
show('str result:', lambda: hash(StrHash()))
show('bool result:', lambda: hash(BoolHash()))
show('base hash, own eq:', lambda: hash(EqOverHash()))
show('raising:', lambda: {Raises(): 1})
show('as dict key:', lambda: {EqOnly(): 1})
show('tuple with list:', lambda: hash((1, (2, [3]))))
show('set member:', lambda: {(1, {2: 3})})
show('dict lookup:', lambda: {1: 2}[[1]])

print('-- one key for equal numbers')
d = {1: 'a', 1.0: 'b', True: 'c'}
print(d, type(list(d)[0]).__name__)
d[2] = 'two'
print(d[2.0], 2.0 in d, hash(2) == hash(2.0))

print('-- order after deleting everything')
d = {}
for i in range(6):
    d['k%d' % i] = i
for i in range(6):
    del d['k%d' % i]
d['z'] = 1
d['y'] = 2
print(list(d), len(d))


class Meddler:
    # Equal hashes force a comparison; the comparison grows the very dict
    # being probed, which moves its arrays under the probe.
    def __init__(self, v, target=None):
        self.v = v
        self.target = target

    def __hash__(self):
        return 7

    def __eq__(self, other):
        if self.target is not None and len(self.target) < 60:
            for i in range(30):
                self.target[1000 + len(self.target)] = i
        return isinstance(other, Meddler) and self.v == other.v


print('-- comparisons that change the table')
t = {}
t[Meddler(1, t)] = 'one'
t[Meddler(2, t)] = 'two'
print(t[Meddler(1)], t[Meddler(2)], Meddler(3) in t, len(t))
