"""The one place that talks to the host module, with caches in front of
the calls that create host entities."""
import _gfx

W = 1280
H = 720

_images = {}      # path -> (handle, w, h)


def image(path):
    """(handle, w, h) of a game image, loaded once per path."""
    r = _images.get(path)
    if r is None:
        r = _gfx.load_image(path)
        _images[path] = r
    return r


def forget_image(path):
    # "@save/" thumbnails change under the same slot name
    _images.pop(path, None)


def text(runs, opts):
    return _gfx.text(runs, opts)


def free_text(h):
    _gfx.free_text(h)


def frame(cmds):
    _gfx.frame(cmds)


def poll(timeout):
    return _gfx.poll(timeout)


def ticks():
    return _gfx.ticks()


def snapshot(cmds=None, reuse=None):
    return _gfx.snapshot(cmds, reuse)


def audio(*args):
    return _gfx.audio(*args)


def has(name):
    return hasattr(_gfx, name)


def test_env():
    if hasattr(_gfx, 'test_env'):
        return _gfx.test_env()
    return {}


def test_shot(name, small=False):
    if hasattr(_gfx, 'test_shot'):
        return _gfx.test_shot(name, small)
    return False


def user_screenshot():
    return _gfx.user_screenshot()


def quit():
    _gfx.quit()


def exists(path):
    return _gfx.exists(path)


def list_files():
    return _gfx.list_files()


def read_file(path):
    return _gfx.read_file(path)


def finish_splash():
    if hasattr(_gfx, 'boot_splash_finish'):
        _gfx.boot_splash_finish()
