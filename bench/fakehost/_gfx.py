"""A stand-in for the host module for the engine benchmark, the same under
qmpy and CPython: a virtual clock that jumps to the engine's next deadline,
no events, sizes for any image, and counts of what the engine asked for.
Drawing costs nothing, so what is measured is the engine's own work."""

clock = [0]
stats = {'frames': 0, 'cmds': 0, 'texts': 0, 'images': 0, 'polls': 0, 'audio': 0}
kinds = {}           # draw command kind -> count
last = [None]
sizes = {}           # image path -> (w, h); others get a default size
slots = {}           # save slot -> bytes
next_handle = [1]


def _h():
    next_handle[0] += 1
    return next_handle[0]


def ticks():
    return clock[0]


def time():
    return clock[0] / 1000.0


def poll(timeout=0):
    stats['polls'] += 1
    if timeout < 0:
        timeout = 0
    if timeout > 1:
        timeout = 1
    clock[0] += max(1, int(timeout * 1000 + 0.5))
    return []


def frame(cmds):
    if not isinstance(cmds, (list, tuple)):
        raise TypeError('frame: list expected')
    stats['frames'] += 1
    stats['cmds'] += len(cmds)
    for c in cmds:
        k = c[0]
        kinds[k] = kinds.get(k, 0) + 1
    last[0] = cmds


def text(runs, opts):
    stats['texts'] += 1
    w = 0
    lines = 1
    size = 22
    for r in runs:
        if r[0] == 't':
            size = r[3]
            w += len(r[1]) * r[3] // 2
        elif r[0] == 'nl':
            lines += 1
    return (_h(), w, lines * size * 5 // 4, ())


def free_text(h):
    pass


def load_image(path):
    stats['images'] += 1
    w, h = sizes.get(path, (400, 600))
    return (_h(), w, h)


def snapshot(cmds=None, reuse=None):
    return reuse if reuse is not None else _h()


def audio(cmd, channel, *args):
    stats['audio'] += 1
    return None


def list_files():
    return []


def exists(path):
    return False


def read_file(path):
    return None


def user_screenshot():
    return 'screenshot0001.png'


def quit():
    pass


def test_env():
    return {}


def boot_splash_finish():
    pass


def open_url(url):
    return False


def save_write(name, data):
    if isinstance(data, str):
        data = data.encode('utf-8')
    slots[name] = data
    return True


def save_read(name):
    return slots.get(name)


def save_list():
    return sorted(slots.keys())


def save_delete(name):
    return slots.pop(name, None) is not None


def save_mtime(name):
    return 1000.0 if name in slots else None


def screenshot(w=1280, h=720):
    return b'PNG'


def fullscreen(on=None):
    return False
