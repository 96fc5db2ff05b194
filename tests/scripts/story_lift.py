# cpython: differs - _qm.lift and the story data exist only in this runtime.
# Lifts story_lift.d/corpus.qms (every statement of the story language) with
# one class per node kind, whose _fields are those of docs/story-language.md,
# and checks a table of statements field by field, evaluating the Python
# fragments through _qm.
import _qm

FIELDS = {
    'File': ('module', 'body'),
    'Init': ('priority', 'file', 'body'),
    'RSay': ('who', 'who_name', 'what', 'attrs', 'temp_attrs', 'with_', 'args', 'id', 'text'),
    'RMenu': ('label', 'caption', 'items', 'set_', 'args'),
    'RMenuItem': ('text', 'cond', 'args', 'body'),
    'RIf': ('entries',),
    'RWhile': ('cond', 'body'),
    'RPass': (),
    'RJump': ('target', 'expr'),
    'RCall': ('target', 'expr', 'args', 'from_'),
    'RReturn': ('value',),
    'RPython': ('code', 'hide', 'store'),
    'RLabel': ('name', 'params', 'body', 'parent'),
    'RScene': ('imspec', 'layer', 'with_', 'atl'),
    'RShow': ('imspec', 'with_', 'atl'),
    'RHide': ('imspec', 'with_'),
    'Imspec': ('name', 'expr', 'tag', 'at_list', 'layer', 'zorder', 'behind'),
    'RShowScreen': ('name', 'expr', 'args', 'tag', 'layer', 'zorder', 'with_'),
    'RCallScreen': ('name', 'expr', 'args', 'tag', 'layer', 'zorder', 'with_'),
    'RHideScreen': ('name', 'expr', 'args', 'tag', 'layer', 'zorder', 'with_'),
    'RWith': ('expr',),
    'RPause': ('duration',),
    'RPlay': ('channel', 'files', 'fadein', 'fadeout', 'loop', 'volume', 'if_changed'),
    'RQueue': ('channel', 'files', 'fadein', 'fadeout', 'loop', 'volume', 'if_changed'),
    'RStop': ('channel', 'fadeout'),
    'RVoice': ('filename', 'sustain'),
    'RWindow': ('action', 'with_'),
    'RNvl': ('action',),
    'RDefine': ('name', 'target', 'op', 'value', 'priority'),
    'RDefault': ('name', 'value', 'priority'),
    'RImage': ('name', 'value', 'atl'),
    'RTransform': ('name', 'params', 'atl'),
    'RStyle': ('name', 'parent', 'props', 'clear', 'take', 'variant'),
    'RScreen': ('name', 'params', 'props', 'body'),
    'RLayeredImage': ('name', 'body'),
    'LGroup': ('name', 'props', 'attrs'),
    'LAttr': ('name', 'image', 'default', 'props'),
    'LAlways': ('image', 'props'),
    'LIf': ('entries',),
    'LProps': ('props',),
    'SPython': ('code',),
    'SDefault': ('name', 'value'),
    'SIf': ('entries',),
    'SShowIf': ('entries',),
    'SFor': ('target', 'iter', 'body', 'index'),
    'SUse': ('name', 'expr', 'args', 'id', 'block'),
    'STransclude': (),
    'SDisp': ('kind', 'args', 'props', 'children'),
    'ABlock': ('stmts',),
    'AParallel': ('blocks',),
    'AContains': ('expr', 'block'),
    'AChoice': ('weights', 'blocks'),
    'AOn': ('events', 'block'),
    'ARepeat': ('count',),
    'ATime': ('time',),
    'AFunction': ('func',),
    'AEvent': ('name',),
    'APause': ('duration',),
    'AInterp': ('warper', 'duration', 'props', 'revolution'),
    'AChild': ('child',),
}


def make_class(kind, fields):
    class Node:
        pass
    Node._fields = fields
    Node.kind = kind
    return Node


classes = {}
for k in FIELDS:
    classes[k] = make_class(k, FIELDS[k])

files, inits = _qm.lift(classes)

# the store the fragments are evaluated in
STORE = {'m': 'MIRA', 'vpunch': 'VPUNCH', 'dissolve': 'DISSOLVE', 'fade': 'FADE',
         'left': 'LEFT', 'center': 'CENTER', 'right': 'RIGHT', 'points': 7, 'has_map': True,
         'days': 3, 'visited': set(), 'current': 'CUR', 'who': 'Mira', 'a': 1, 'b': 2,
         'name': 'Ann', 'total': 40, 'score': 5, 'night': False, 'sparkle': 'SPARK',
         'wobble': 'WOBBLE', 'items': ['x', 'y'], 'other': 'OTHER'}


def Character(name, **kw):
    kw['name'] = name
    return kw


STORE['Character'] = Character


class E:
    """The field is a Code; eval gives this value."""
    def __init__(self, value):
        self.value = value


class A:
    """The field is an argument-list Code; callargs gives (args, kwargs)."""
    def __init__(self, args, kwargs):
        self.args = args
        self.kwargs = kwargs


class B:
    """The field is a parameter-list Code; binding args/kwargs gives bound."""
    def __init__(self, args, kwargs, bound):
        self.args = args
        self.kwargs = kwargs
        self.bound = bound


class X:
    """The field is a statement-block Code; exec in a copy of the store
    changes these names to these values."""
    def __init__(self, changes):
        self.changes = changes


class T:
    """The field is a target Code; assigning value changes the store so."""
    def __init__(self, value, changes, setup=None):
        self.value = value
        self.changes = changes
        self.setup = setup


class K:
    """A lifted story node of this kind with these fields."""
    def __init__(self, kind_, **fields):
        self.kind = kind_
        self.fields = fields


def is_code(v):
    return type(v) is _qm.Code


def check(v, want, path, problems):
    if isinstance(want, E):
        if not is_code(v):
            problems.append('%s: expected a Code, got %r' % (path, v))
            return
        if want.value is NameError:
            # the fragment reads names this store lacks: it must raise
            try:
                _qm.eval(v, dict(STORE))
                problems.append('%s: expected a NameError' % path)
            except NameError:
                pass
            return
        got = _qm.eval(v, dict(STORE))
        if got != want.value:
            problems.append('%s: eval gives %r, expected %r' % (path, got, want.value))
    elif isinstance(want, A):
        if not is_code(v):
            problems.append('%s: expected a Code, got %r' % (path, v))
            return
        got = _qm.callargs(v, dict(STORE))
        if got != (want.args, want.kwargs):
            problems.append('%s: callargs gives %r' % (path, got))
    elif isinstance(want, B):
        if not is_code(v):
            problems.append('%s: expected a Code, got %r' % (path, v))
            return
        got = _qm.bind(v, dict(STORE), want.args, want.kwargs)
        if got != want.bound:
            problems.append('%s: bind gives %r' % (path, got))
    elif isinstance(want, X) or isinstance(want, T):
        if not is_code(v):
            problems.append('%s: expected a Code, got %r' % (path, v))
            return
        ns = dict(STORE)
        if isinstance(want, T) and want.setup:
            for key in want.setup:
                ns[key] = want.setup[key]
        if isinstance(want, X):
            _qm.exec(v, ns)
        else:
            _qm.assign(v, want.value, ns)
        changed = {}
        for key in ns:
            if key == '__builtins__':
                continue
            if key not in STORE or ns[key] != STORE[key]:
                changed[key] = ns[key]
        if changed != want.changes:
            problems.append('%s: changes the store to %r' % (path, changed))
    elif isinstance(want, K):
        if type(v) is not classes.get(want.kind):
            problems.append('%s: expected a %s, got %r' % (path, want.kind, v))
            return
        for name in want.fields:
            check(getattr(v, name), want.fields[name], path + '.' + name, problems)
    elif isinstance(want, list):
        if not isinstance(v, list) or len(v) != len(want):
            problems.append('%s: expected a list of %d, got %r' % (path, len(want), v))
            return
        for i in range(len(want)):
            check(v[i], want[i], '%s[%d]' % (path, i), problems)
    else:
        if is_code(v) or v != want or type(v) is not type(want):
            problems.append('%s: %r, expected %r' % (path, v, want))


# every story node by (line, kind), and a census of kinds and files
by_line = {}
kinds_seen = set()
bad_files = []


def walk(v):
    if isinstance(v, list):
        for e in v:
            walk(e)
        return
    cls = type(v)
    kind = getattr(cls, 'kind', None)
    if kind is None or classes.get(kind) is not cls:
        return
    kinds_seen.add(kind)
    if v.file != 'corpus.qms':
        bad_files.append((kind, v.line, v.file))
    by_line.setdefault((v.line, kind), []).append(v)
    for f in cls._fields:
        walk(getattr(v, f))


walk(files)
walk(inits)

print('files:', [f.module for f in files], 'inits:', len(inits))
print('init order:', [(i.priority, i.line) for i in inits])
missing = [k for k in FIELDS if k not in kinds_seen and k != 'File']
print('kinds not in the corpus:', missing)
print('nodes with a wrong file:', bad_files)

N = None
SAY = {'who': None, 'who_name': None, 'attrs': [], 'temp_attrs': [], 'with_': None, 'args': None}


def say(**kw):
    d = dict(SAY)
    for k in kw:
        d[k] = kw[k]
    return K('RSay', **d)


CASES = [
    (2, K('RDefine', name='m', target=T(5, {'m': 5}), op='=', priority=0,
          value=E({'name': 'Mira', 'color': '#c8f0ff'}))),
    (3, K('RDefine', name='config_title', op='=', value=E('Quillmere'), priority=-5)),
    (4, K('RDefine', name='layers', op='+=', value=E(['overlay']))),
    (6, K('RDefine', name='table["k"]', target=T(5, {'table': {'k': 5}}, {'table': {}}), value=E(1))),
    (8, K('RDefault', name='persistent.endings', value=E(set()), priority=3)),
    (10, K('Init', priority=0, file='corpus.qms', body=[K('RPython', hide=False, store=None)])),
    (14, K('Init', priority=-5, body=[K('RPython', code=X({'x': 1}), hide=True, store='setup')])),
    (17, K('Init', priority=2, body=[K('RDefine', name='late', value=E(2)),
                                     K('RPython', code=X({'seen': []}))])),
    (21, K('RImage', name=['bg', 'room'], value=E('bg/room.png'), atl=None)),
    (23, K('RImage', name=['blink'], value=None,
           atl=K('ABlock', stmts=[K('AChild', child=E('eyes_open.png')), K('APause', duration=E(2.0)),
                                  K('AChild', child=E('eyes_closed.png')), K('APause', duration=E(0.1)),
                                  K('ARepeat', count=None)]))),
    (30, K('RTransform', name='slide_in', params=B((), None, {'d': 0.5}))),
    (31, K('AInterp', warper=None, duration=None, props=A((), {'xalign': -0.5, 'alpha': 0.0}),
           revolution=None)),
    (32, K('AInterp', warper='easeout', duration=E(NameError), props=A((), {'xalign': 0.5}))),
    (33, K('AInterp', warper='ease', duration=E(0.5), props=A((), {'zoom': 1.2, 'alpha': 1.0}))),
    (36, K('AInterp', warper='linear', props=A((), {'rotate': 360}), revolution='clockwise')),
    (37, K('ATime', time=E(3.0))),
    (38, K('ARepeat', count=E(3))),
    (41, K('AParallel', blocks=[K('ABlock', stmts=[K('AInterp', warper='linear')]),
                                K('ABlock', stmts=[K('AInterp', props=A((), {'alpha': 1.0}))])])),
    (45, K('AChoice', weights=[E(2.0), None], blocks=[K('ABlock'), K('ABlock')])),
    (49, K('AOn', events=['show', 'replace'], block=K('ABlock'))),
    (51, K('AEvent', name='done')),
    (52, K('AFunction', func=E('WOBBLE'))),
    (53, K('AContains', expr=None, block=K('ABlock', stmts=[K('AChild', child=E('star.png'))]))),
    (55, K('AContains', expr=E('SPARK'), block=None)),
    (57, K('RStyle', name='say_text', parent='default', props=A((), {'size': 24, 'color': '#ffffff'}),
           clear=False, take=None, variant=None)),
    (60, K('RStyle', name='big', parent='say_text', props=A((), {'size': 40}))),
    (61, K('RStyle', name='small', parent=None, props=None, clear=True, take='say_text',
           variant=E('phone'))),
    (63, K('RLayeredImage', name=['mira'])),
    (64, K('LProps', props=A((), {'at': 'CENTER'}))),
    (65, K('LAlways', image=E('mira/base.png'), props=None)),
    (66, K('LGroup', name='outfit', props=None,
           attrs=[K('LAttr', name='casual', image=E('mira/casual.png'), default=True, props=None),
                  K('LAttr', name='formal', default=False, props=A((), {'if_not': ['tired']}))])),
    (69, K('LGroup', name='face', props=A((), {'auto': True}),
           attrs=[K('LAttr', name='happy', image=None, default=True), K('LAttr', name='sad')])),
    (73, K('LIf', entries=[[E(False), K('LAlways', image=E('mira/night_tint.png'))],
                           [None, K('LAlways', props=A((), {'alpha': 0.5}))]])),
    (78, K('RScreen', name='hud', params=B(('Ann',), None, {'name': 'Ann', 'score': 0}),
           props=A((), {'modal': False, 'zorder': 10}))),
    (81, K('SDefault', name='shown', value=E(True))),
    (82, K('SPython', code=X({'total': 50}))),
    (83, K('SPython', code=X({'extra': 1}))),
    (85, K('SDisp', kind='frame', args=None, props=A((), {'xalign': 1.0}))),
    (87, K('SDisp', kind='text', args=A(('Ann: 40',), {}), props=A((), {'size': 20}), children=[])),
    (88, K('SDisp', kind='textbutton', args=A(('Menu',), {}))),
    (89, K('SIf', entries=[[E(NameError), [K('SDisp', kind='imagebutton', args=None)]],
                           [E(5), [K('SDisp', kind='null', args=None, props=None)]],
                           [None, [K('SDisp', kind='text', args=A(('none',), {}))]]])),
    (95, K('SDisp', kind='bar', props=A((), {'value': 5, 'range': 100, 'xsize': 200}))),
    (96, K('SDisp', kind='input', props=A((), {'default': 'name', 'length': 12}))),
    (97, K('SShowIf', entries=[[E(NameError), [K('SDisp', kind='text')]]])),
    (99, K('SFor', target=T((0, 'x'), {'i': 0, 'it': 'x'}), index=None)),
    (101, K('SFor', target=T(5, {'it': 5}), iter=E(['x', 'y']), index=E(NameError))),
    (103, K('SUse', name='inventory', expr=None, args=A((['x', 'y'],), {}), id=E('inv'),
            block=[K('SDisp', kind='text', args=A(('passed',), {}))])),
    (105, K('SUse', name=None, expr=E('OTHER'), args=A((1,), {}), id=None, block=None)),
    (108, K('STransclude')),
    (110, K('RLabel', name='start', params=None, parent=None)),
    (111, say(what='It was a dark and stormy night.', id='start_e665ab22',
              text='It was a dark and stormy night.')),
    (112, say(who_name='Mira', what="Who's there?")),
    (201, say(what='Use [[ and {{ and ] as text.', text='Use [[ and {{ and ] as text.')),
    (113, say(who=E('MIRA'), what="It's {b}only{/b} me.")),
    (115, say(who=E('MIRA'), attrs=['happy'], temp_attrs=['surprised'], what='Oh!')),
    (116, say(who=E('MIRA'), attrs=['-happy'])),
    (117, say(who=E('MIRA'), with_=E('VPUNCH'))),
    (118, say(who=E('MIRA'), args=A((), {'what_size': 18, 'interact': False}))),
    (119, say(who=E('MIRA'), id='welcome_back')),
    (120, K('RNvl', action='on')),
    (121, K('RNvl', action='clear')),
    (124, K('RWindow', action='hide', with_=E('DISSOLVE'))),
    (125, K('RWindow', action='auto', with_=None)),
    (126, K('RPause', duration=None)),
    (127, K('RPause', duration=E(1.5))),
    (128, K('RWith', expr=E('DISSOLVE'))),
    (129, K('RWith', expr=E(None))),
    (130, K('RScene', imspec=K('Imspec', name=['bg', 'room'], expr=None, tag=None, at_list=[],
                                layer=None, zorder=None, behind=[]),
            layer=None, with_=E('FADE'), atl=None)),
    (131, K('RScene', imspec=None, layer=None, with_=None, atl=None)),
    (132, K('RScene', imspec=None, layer='overlay')),
    (133, K('RShow', imspec=K('Imspec', name=['mira', 'happy'], at_list=[E('LEFT')]),
            with_=E('DISSOLVE'), atl=None)),
    (134, K('RShow', imspec=K('Imspec', name=[], expr=E('logo.png'), tag='logo',
                               at_list=[E('CENTER'), E('RIGHT')], layer='front', zorder=E(2),
                               behind=['mira']))),
    (135, K('RShow', atl=K('ABlock', stmts=[K('AInterp', props=A((), {'xalign': 0.5})),
                                            K('AInterp', warper='linear', duration=E(1.0))]))),
    (138, K('RHide', imspec=K('Imspec', name=['mira']), with_=E('DISSOLVE'))),
    (139, K('RPlay', channel='music', files=E('music/theme.ogg'), fadein=E(1.0), fadeout=None,
            loop=True, volume=E(0.8), if_changed=True)),
    (140, K('RPlay', channel='sound', files=E(['sfx/a.ogg', 'sfx/b.ogg']), loop=False,
            if_changed=False)),
    (141, K('RQueue', channel='music', fadeout=E(0.5), loop=None)),
    (142, K('RStop', channel='music', fadeout=E(2.0))),
    (143, K('RStop', channel='sound', fadeout=None)),
    (144, K('RVoice', filename=E('voice/m001.ogg'), sustain=False)),
    (145, K('RVoice', filename=None, sustain=True)),
    (146, K('RShowScreen', name='hud', expr=None, args=A(('Mira',), {'score': 3}), tag=None)),
    (147, K('RShowScreen', name='notice', args=None, tag='note', layer='overlay', zorder=E(5),
            with_=E('DISSOLVE'))),
    (148, K('RCallScreen', name='choose_path', args=A((['left', 'right'],), {}))),
    (149, K('RHideScreen', name='hud', args=None, with_=E('DISSOLVE'))),
    (150, K('RShowScreen', name=None, expr=E('CUR'), args=A((1, 2), {}))),
    (151, K('RPython', code=X({'points': 8}), hide=False, store=None)),
    (155, K('RPython', code=X({'tmp': 3}), hide=True)),
    (157, K('RPython', store='minigame')),
    (159, K('RIf', entries=[[E(False), [say(what='Great!')]], [E(True), [say(what='Fine.')]],
                            [None, [say(what='Hmm.')]]])),
    (165, K('RWhile', cond=E(False), body=[K('RPython', code=X({'points': 8}))])),
    (167, K('RMenu', label='where_to', caption=say(who=E('MIRA'), what='Where shall we go?'),
            set_=E(set()), args=None,
            items=[K('RMenuItem', text='The forest', cond=None, args=None,
                     body=[K('RJump', target='forest', expr=None)]),
                   K('RMenuItem', text='The town', cond=E(True),
                     body=[K('RJump', target='start.town')]),
                   K('RMenuItem', text=E('Stay here (3 days)'), args=A((), {'tip': 'rest'}),
                     body=[K('RPass')])])),
    (176, K('RCall', target='chapter', expr=None, args=A(('One',), {'mood': 'tense'}), from_=None)),
    (177, K('RCall', target='forest', args=None, from_='after_forest')),
    (178, K('RCall', target=None, expr=E('chapter'), args=A((3,), {}))),
    (179, K('RJump', target=None, expr=E('forest'))),
    (180, K('RLabel', name='start.town', params=None, parent='start')),
    (182, K('RReturn', value=None)),
    (184, K('RLabel', name='chapter', params=B(('x',), {'mood': 'sad'}, {'name': 'x', 'mood': 'sad'}))),
    (185, say(what=E('Chapter Ann.'), text='Chapter [name].')),
    (186, K('RReturn', value=E('AnnAnn'))),
    (193, say(who=E('MIRA'), what=E("Score:   7 {i}'Mira'{/i} [[literal] {{braces}"),
              text='Score: [points:>3] {i}[who!r]{/i} [[literal] {{braces}')),
    (194, say(what='{color=#f00}red{/color} {size=+2}big{/size} {a=https://x.example}link{/a}'
                   '{w=0.5} {p}{fast}{nw}')),
    (195, say(id='extras_c52d3ca5')),
    (196, say(id='extras_c52d3ca5_1')),
    (197, K('RPython', code=X({'a': 2, 'b': 1}))),
]

for line, want in CASES:
    got = by_line.get((line, want.kind))
    if not got:
        print(line, want.kind, 'MISSING')
        continue
    problems = []
    for field in want.fields:
        check(getattr(got[0], field), want.fields[field], field, problems)
    print(line, want.kind, 'ok' if not problems else problems)

# Code objects carry the story file and their own line
say_113 = by_line[(113, 'RSay')][0]
print(repr(say_113.who), say_113.who.line, say_113.line, say_113.file)
blk = by_line[(152, 'RPython')][0].code
print(repr(blk), blk.line)
ns = {}
_qm.exec(blk, ns)
print(sorted(k for k in ns if k != '__builtins__'), 1 <= ns['roll'] <= 6)

# a fragment that fails reports the story line in its traceback
bad = by_line[(166, 'RPython')][0].code
try:
    _qm.exec(bad, {})
except NameError as e:
    print('NameError', e)
