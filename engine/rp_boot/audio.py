"""Music, sound and voice through the host's audio channels."""
from rp_boot import host

# channels that loop by default
LOOPING = {'music': True}
volumes = {'music': 1.0, 'sound': 1.0, 'voice': 1.0}


def _files(f):
    if f is None:
        return []
    if isinstance(f, str):
        return [f]
    return [str(x) for x in f]


def play(channel, files, loop=None, fadein=0, fadeout=0, relvolume=1.0, if_changed=False):
    fl = _files(files)
    if loop is None:
        loop = LOOPING.get(channel, False)
    if if_changed and fl and host.audio('playing', channel) == fl[0]:
        return
    host.audio('play', channel, fl, bool(loop), float(fadein), float(fadeout), float(relvolume))


def queue(channel, files, loop=None, fadein=0):
    if loop is None:
        loop = LOOPING.get(channel, False)
    host.audio('queue', channel, _files(files), bool(loop), float(fadein), False)


def stop(channel, fadeout=0):
    if fadeout:
        host.audio('stop', channel, float(fadeout))
    else:
        host.audio('stop', channel)


def playing(channel):
    return host.audio('playing', channel)


def set_volume(channel, v):
    volumes[channel] = v
    host.audio('volume', channel, float(v))
