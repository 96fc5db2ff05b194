"""Saving and restoring the game: the state as plain data (story position,
store, scene, music, the rollback log), save slots with thumbnails,
rollback and roll-forward, and the persistent data kept across games."""
import json
import _gfx
from rp_boot import host
from rp_boot import ui
from rp_boot import scene
from rp_boot import screens
from rp_boot import audio

FORMAT = 1
LOG_MAX = 100          # rollback steps kept in memory
LOG_SAVED = 20         # of them, kept in a save
SLOTS_PER_PAGE = 6


class Restore(ui.Unwind):
    """Unwinds to the game loop, which puts this state back and goes on
    from its statement."""

    def __init__(self, state, message=None):
        ui.Unwind.__init__(self, 'restore')
        self.state = state
        self.message = message


class NotPlain(Exception):
    pass


# ---------------------------------------------------------------- plain data

def enc(v, depth=0):
    if depth > 60:
        raise NotPlain()
    t = type(v)
    if v is None or t is bool or t is int or t is str:
        return v
    if t is float:
        if v != v or v in (float('inf'), float('-inf')):
            return {'__f': repr(v)}
        return v
    if t is list:
        return [enc(x, depth + 1) for x in v]
    if t is tuple:
        return {'__t': [enc(x, depth + 1) for x in v]}
    if t is set or t is frozenset:
        items = [enc(x, depth + 1) for x in v]
        try:
            items.sort(key=lambda x: json.dumps(x))
        except Exception:
            pass
        return {'__s': items, 'frozen': t is frozenset}
    if t is dict:
        if all([type(k) is str and not k.startswith('__') for k in v]):
            out = {}
            for k, x in v.items():
                out[k] = enc(x, depth + 1)
            return out
        return {'__d': [[enc(k, depth + 1), enc(x, depth + 1)] for k, x in v.items()]}
    raise NotPlain()


def dec(v):
    t = type(v)
    if t is list:
        return [dec(x) for x in v]
    if t is dict:
        if '__t' in v:
            return tuple([dec(x) for x in v['__t']])
        if '__s' in v:
            s = set([dec(x) for x in v['__s']])
            return frozenset(s) if v.get('frozen') else s
        if '__d' in v:
            out = {}
            for k, x in v['__d']:
                out[dec(k)] = dec(x)
            return out
        if '__f' in v:
            return float(v['__f'])
        out = {}
        for k, x in v.items():
            out[k] = dec(x)
        return out
    return v


def try_enc(v):
    try:
        return True, enc(v)
    except NotPlain:
        return False, None
    except RecursionError:
        return False, None


# ---------------------------------------------------------------- positions

def pos_of(node):
    if node is None:
        return None
    from rp_boot import story
    return {'file': getattr(node, 'file', None), 'line': getattr(node, 'line', 0),
            'kind': type(node).__name__, 'id': getattr(node, 'id', None) if isinstance(node, story.RSay) else None}


def find_node(pos):
    """The statement at a saved position: the same file, line and kind;
    else the say line with the same id; else None."""
    if pos is None:
        return None
    from rp_boot import story
    n = story.G.by_pos.get((pos.get('file'), pos.get('line')))
    if n is not None and type(n).__name__ == pos.get('kind'):
        if pos.get('id') is None or getattr(n, 'id', None) == pos.get('id'):
            return n
    if pos.get('id') is not None:
        return story.G.say_ids.get(pos['id'])
    return None


# ---------------------------------------------------------------- state

def store_state():
    from rp_boot import story
    base = story.G.base or {}
    out = {}
    for k, v in story.G.store.items():
        if k.startswith('__') or k == '_return' and v is None:
            continue
        if k in base and base[k] is v and k not in story.G.default_names:
            continue
        ok, e = try_enc(v)
        if ok:
            out[k] = e
    return out


def scene_state():
    layers = {}
    for name in scene.LAYERS:
        items = []
        for s in scene.layers[name].items:
            props = {}
            for k, v in s.props.items():
                ok, e = try_enc(v)
                if ok and k != 'child':
                    props[k] = e
            items.append({'tag': s.tag, 'name': list(s.name), 'zorder': s.zorder, 'props': props})
        layers[name] = items
    shown = []
    for si in screens.shown:
        if si.sd.name in ('choice', 'confirm', 'game_menu'):
            continue
        ok, args = try_enc(dict([(k, v) for k, v in si.scope.items() if not k.startswith('_')]))
        ok2, pos = try_enc(si.scope.get('_args', ()))
        if ok and ok2:
            shown.append({'name': si.sd.name, 'tag': si.tag, 'kwargs': args, 'args': pos})
    return {'layers': layers, 'screens': shown}


def capture(node):
    """The state at the start of statement node, as plain data."""
    from rp_boot import story
    from rp_boot import say
    g = story.G
    stack = []
    for nxt, saved, frm in g.stack:
        ok, sv = try_enc(dict([(k, v) for k, v in (saved or {}).items() if v is not ui.NOTHING]))
        gone = [k for k, v in (saved or {}).items() if v is ui.NOTHING]
        stack.append({'pos': pos_of(nxt), 'from': frm, 'saved': sv if ok else {}, 'unset': gone})
    music = None
    try:
        music = host.audio('playing', 'music')
    except Exception:
        music = None
    return {
        'format': FORMAT,
        'pos': pos_of(node),
        'label': g.last_label,
        'stack': stack,
        'store': store_state(),
        'scene': scene_state(),
        'music': music,
        'window': {'nvl': say.window.nvl_mode, 'shown': say.window.shown},
    }


def apply(state):
    """Puts a captured state back; returns the statement to run next."""
    from rp_boot import story
    from rp_boot import say
    g = story.G
    story.new_game_store(g.base)
    for k, v in state.get('store', {}).items():
        if type(k) is str and not k.startswith('__'):
            g.store[k] = dec(v)
    for d in g.defaults:
        d.apply()
    for name in scene.LAYERS:
        scene.clear(name)
    sc = state.get('scene', {})
    for name, items in sc.get('layers', {}).items():
        if name not in scene.layers:
            continue
        for it in items:
            try:
                s = scene.show(tuple(it['name']), None, name, it.get('zorder', 0), None, it['tag'])
                s.props.update(dec(it.get('props', {})))
            except Exception:
                pass     # an image the story no longer defines stays away
    screens.shown[:] = []
    for it in sc.get('screens', []):
        if it['name'] in screens.screen_defs:
            try:
                args = dec(it.get('args', {'__t': []}))
                si = screens.show_screen(it['name'], tuple(args) if type(args) in (list, tuple) else (),
                                         dec(it.get('kwargs', {})), it.get('tag'))
                si.rebuild()
            except Exception:
                # a screen whose parameters changed stays away
                screens.hide_screen(it.get('tag') or it['name'])
    m = state.get('music')
    try:
        if m:
            if host.audio('playing', 'music') != m:
                audio.play('music', m, True, 0.5, 0, 1.0, False)
        else:
            audio.stop('music', 0.5)
    except Exception:
        pass
    w = state.get('window', {})
    say.window.nvl_mode = bool(w.get('nvl'))
    say.window.shown = bool(w.get('shown'))
    say.window.nvl = []
    say.window.line = None
    ui.S.say = say.window
    ui.S.transition = None
    g.stack = []
    for e in state.get('stack', []):
        nxt = find_node(e.get('pos'))
        if nxt is None and e.get('from'):
            c = g.from_names.get(e['from'])
            nxt = c.next if c is not None else None
        saved = dec(e.get('saved', {}))
        for k in e.get('unset', []):
            saved[k] = ui.NOTHING
        g.stack.append((nxt, saved, e.get('from')))
    node = find_node(state.get('pos'))
    message = None
    if node is None:
        # the story changed: the nearest place that still exists
        lab = state.get('label')
        node = g.labels.get(lab) if lab else None
        if node is None:
            node = g.labels.get('start')
            g.stack = []
        message = 'The story has changed since this game was saved; it goes on from %s.' % (
            'label ' + lab if node is not None and lab in g.labels else 'the start')
    g.last_label = state.get('label')
    ui.need_redraw()
    return node, message


# ---------------------------------------------------------------- rollback

class Log:
    def __init__(self):
        self.past = []
        self.future = []
        self.resuming = False

    def clear(self):
        self.past = []
        self.future = []
        self.resuming = False

    def checkpoint(self, node):
        st = capture(node)
        if self.resuming:
            # the statement just restored: the way forward stays
            self.resuming = False
        elif self.future:
            if self.future[-1]['pos'] == st['pos']:
                self.future.pop()
            else:
                self.future = []
        self.past.append(st)
        if len(self.past) > LOG_MAX:
            del self.past[0]

    def can_back(self):
        return len(self.past) >= 2

    def back(self):
        """Raises Restore for the interaction before the current one."""
        if not self.can_back():
            return
        self.future.append(self.past.pop())
        self.resuming = True
        raise Restore(self.past.pop())

    def forward(self):
        if not self.future:
            return
        self.resuming = True
        raise Restore(self.future.pop())


log = Log()


# ---------------------------------------------------------------- slots

thumb = [None]      # PNG of the game as it was when the menu opened


def take_thumbnail():
    try:
        thumb[0] = _gfx.screenshot(320, 180)
    except Exception:
        thumb[0] = None


def slot_name(page, i):
    return 'slot-%d-%d' % (page, i)


def save(slot, extra=None):
    """Writes the current state, the rollback log and a thumbnail."""
    if not log.past:
        return False
    st = dict(log.past[-1])
    from rp_boot import say
    # the line on screen (the game menu opens while it waits)
    ln = say.window.line or say.window.last_line
    meta = {'time': host_time(), 'text': ln.p.plain[:120] if ln is not None else '',
            'label': st.get('label')}
    if extra:
        meta.update(extra)
    data = {'format': FORMAT, 'meta': meta, 'state': st, 'log': log.past[-LOG_SAVED:-1]}
    ok = _gfx.save_write(slot, json.dumps(data))
    png = thumb[0]
    if png is None:
        try:
            png = _gfx.screenshot(320, 180)
        except Exception:
            png = None
    if png is not None:
        _gfx.save_write(slot + '.thumb', png)
    host.forget_image('@save/' + slot + '.thumb')
    _gen[0] += 1
    return bool(ok)


_gen = [0]


def host_time():
    try:
        return _gfx.time()
    except Exception:
        return 0.0


def read(slot):
    """(status, data): 'empty', 'damaged' or 'ok'."""
    try:
        names = _gfx.save_list()
    except Exception:
        names = []
    if slot not in names:
        return 'empty', None
    raw = _gfx.save_read(slot)
    if raw is None:
        return 'damaged', None
    try:
        data = json.loads(raw.decode('utf-8') if isinstance(raw, bytes) else raw)
    except Exception:
        return 'damaged', None
    if type(data) is not dict or data.get('format') != FORMAT or not valid_state(data.get('state')):
        return 'damaged', None
    if type(data.get('meta', {})) is not dict or type(data.get('log', [])) is not list:
        return 'damaged', None
    data['log'] = [e for e in data.get('log', []) if valid_state(e)]
    return 'ok', data


def _is_pos(p):
    return p is None or (type(p) is dict and type(p.get('line', 0)) is int and
                         type(p.get('file')) in (str, type(None)) and
                         type(p.get('kind')) in (str, type(None)) and
                         type(p.get('id')) in (str, type(None)))


def valid_state(st):
    """A state read from a file has the shape capture() gives, or it is
    not used."""
    if type(st) is not dict or not _is_pos(st.get('pos')):
        return False
    if type(st.get('label')) not in (str, type(None)) or type(st.get('music')) not in (str, type(None)):
        return False
    if type(st.get('store', {})) is not dict or type(st.get('window', {})) is not dict:
        return False
    stack = st.get('stack', [])
    if type(stack) is not list:
        return False
    for e in stack:
        if type(e) is not dict or not _is_pos(e.get('pos')) or type(e.get('saved', {})) is not dict \
                or type(e.get('unset', [])) is not list or type(e.get('from')) not in (str, type(None)):
            return False
        if not all([type(k) is str for k in e.get('unset', [])]):
            return False
    sc = st.get('scene', {})
    if type(sc) is not dict or type(sc.get('layers', {})) is not dict or type(sc.get('screens', [])) is not list:
        return False
    for items in sc.get('layers', {}).values():
        if type(items) is not list:
            return False
        for it in items:
            if type(it) is not dict or type(it.get('tag')) is not str or type(it.get('name')) is not list \
                    or not all([type(w) is str for w in it['name']]) or type(it.get('zorder', 0)) is not int \
                    or type(it.get('props', {})) is not dict or not it['name']:
                return False
    for it in sc.get('screens', []):
        if type(it) is not dict or type(it.get('name')) is not str or type(it.get('kwargs', {})) is not dict \
                or type(it.get('tag')) not in (str, type(None)):
            return False
    return True


def load(slot):
    status, data = read(slot)
    if status != 'ok':
        return False
    log.clear()
    for e in data.get('log', []):
        if type(e) is dict:
            log.past.append(e)
    raise Restore(data['state'])


def thumb_path(slot):
    return '@save/%s.thumb?%d' % (slot, _gen[0])


def delete(slot):
    _gfx.save_delete(slot)
    _gfx.save_delete(slot + '.thumb')
    _gen[0] += 1


# ---------------------------------------------------------------- persistent

PERSIST = 'persistent'


def load_persistent():
    from rp_boot import story
    from rp_boot import say
    raw = None
    try:
        raw = _gfx.save_read(PERSIST)
    except Exception:
        raw = None
    if raw is None:
        return
    try:
        data = json.loads(raw.decode('utf-8') if isinstance(raw, bytes) else raw)
    except Exception:
        return
    if type(data) is not dict:
        return
    story.G.seen = set([x for x in data.get('seen', []) if type(x) is str])
    story.G.endings = set([x for x in data.get('endings', []) if type(x) is str])
    p = data.get('prefs', {})
    if type(p) is dict:
        for k, v in p.items():
            if hasattr(say.prefs, k) and type(v) in (int, float, bool):
                setattr(say.prefs, k, v)
    fields = data.get('fields', {})
    if type(fields) is dict:
        # only plain field names: nothing that reaches the object's machinery
        story.G.persistent_fields = dict([(k, dec(v)) for k, v in fields.items()
                                          if type(k) is str and k[:1] != '_' and k.isidentifier()])


def save_persistent():
    from rp_boot import story
    from rp_boot import say
    per = story.G.store.get('persistent')
    fields = {}
    if per is not None:
        for k, v in per.__dict__.items():
            ok, e = try_enc(v)
            if ok:
                fields[k] = e
    data = {'seen': sorted(story.G.seen), 'endings': sorted(story.G.endings),
            'prefs': say.prefs.__dict__, 'fields': fields}
    try:
        _gfx.save_write(PERSIST, json.dumps(data))
    except Exception:
        pass
