"""A stand-in for the host module under qmpy: a virtual clock, scripted
events, and records of what the engine asked for."""

clock = [0]
script = []          # [(ms, event tuple)] in time order
frames = []          # count of frames and the last draw list
last = [None]
texts = {}           # live text handle -> (runs, opts)
text_calls = [0]
images = {}          # path -> (w, h) sizes the test gives
loaded = []
audio_log = []
playing = {}
files = []
next_handle = [1]
polls = [0]
snapshots = [0]
env = {}
quits = [0]
idle_limit = [600000]


def _h():
    next_handle[0] += 1
    return next_handle[0]


def ticks():
    return clock[0]


def time():
    return clock[0] / 1000.0


def at(ms, ev):
    script.append((ms, ev))
    script.sort(key=lambda x: x[0])


def after(ms, ev):
    at(clock[0] + ms, ev)


def poll(timeout=0):
    polls[0] += 1
    if timeout < 0:
        timeout = 0
    if timeout > 1:
        timeout = 1
    due = clock[0] + int(timeout * 1000 + 0.5)
    if not script:
        if clock[0] > idle_limit[0]:
            raise SystemExit('script finished')
        clock[0] = due
        return []
    t = script[0][0]
    if t > due:
        clock[0] = due
        return []
    if t > clock[0]:
        clock[0] = t
    out = []
    while script and script[0][0] <= clock[0]:
        out.append(script.pop(0)[1])
    return out


def frame(cmds):
    if not isinstance(cmds, (list, tuple)):
        raise TypeError('frame: list expected')
    frames.append(clock[0])
    last[0] = cmds


def text(runs, opts):
    text_calls[0] += 1
    w = 0
    lines = 1
    size = 22
    for r in runs:
        if r[0] == 't':
            size = r[3]
            w += len(r[1]) * r[3] // 2
        elif r[0] == 'nl':
            lines += 1
    h = _h()
    texts[h] = (runs, opts)
    return (h, w, lines * size * 5 // 4, ())


def free_text(h):
    texts.pop(h, None)


def load_image(path):
    if path not in images:
        raise OSError('cannot load image %s' % path)
    loaded.append(path)
    w, hh = images[path]
    return (_h(), w, hh)


def snapshot(cmds=None, reuse=None):
    snapshots[0] += 1
    return _h()


def audio(cmd, channel, *args):
    audio_log.append((cmd, channel) + tuple(args))
    if cmd == 'play':
        playing[channel] = args[0][0] if args[0] else None
    elif cmd == 'stop':
        playing.pop(channel, None)
    elif cmd == 'playing':
        return playing.get(channel)
    return None


def list_files():
    return list(files)


def exists(path):
    return path in files


def user_screenshot():
    return 'screenshot0001.png'


def quit():
    quits[0] += 1


def test_env():
    return dict(env)


def boot_splash_finish():
    pass


def open_url(url):
    return False


def cmds_of(kind):
    return [c for c in (last[0] or ()) if c[0] == kind]


def text_of(cmd):
    """The plain text of a drawn text command."""
    runs = texts.get(cmd[1])
    if runs is None:
        return None
    return ''.join([r[1] if r[0] == 't' else '\n' for r in runs[0] if r[0] in ('t', 'nl')])


def shown_texts():
    out = []
    for c in last[0] or ():
        if c[0] == 'text':
            t = text_of(c)
            o = texts.get(c[1])
            rv = o[1][11] if o and len(o[1]) > 11 else -1
            if rv is not None and rv >= 0:
                t = t[:rv]
            out.append(t)
    return out


slots = {}           # slot name -> bytes


def save_write(name, data):
    if isinstance(data, str):
        data = data.encode('utf-8')
    slots[name] = data
    return True


def save_read(name):
    v = slots.get(name)
    if v == b'DAMAGED':
        return None
    return v


def save_list():
    return sorted(slots.keys())


def save_delete(name):
    return slots.pop(name, None) is not None


def save_mtime(name):
    return 1000.0 if name in slots else None


def screenshot(w=1280, h=720):
    return b'PNG%dx%d' % (w, h)


def fullscreen(on=None):
    return False
