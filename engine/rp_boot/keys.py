"""Key codes of the host's key events, and modifier bits."""
RETURN = 13
ESCAPE = 27
BACKSPACE = 8
TAB = 9
SPACE = 32
KP_ENTER = 0x40000058
RIGHT = 0x4000004F
LEFT = 0x40000050
DOWN = 0x40000051
UP = 0x40000052
PAGEUP = 0x4000004B
PAGEDOWN = 0x4000004E
F5 = 0x4000003E
F9 = 0x40000042
F12 = 0x40000045
LCTRL = 0x400000E0
RCTRL = 0x400000E4
MOD_CTRL = 0x00C0
MOD_SHIFT = 0x0003

NAMES = {
    'K_RETURN': RETURN, 'K_ESCAPE': ESCAPE, 'K_SPACE': SPACE, 'K_TAB': TAB,
    'K_KP_ENTER': KP_ENTER, 'K_RIGHT': RIGHT, 'K_LEFT': LEFT, 'K_DOWN': DOWN,
    'K_UP': UP, 'K_PAGEUP': PAGEUP, 'K_PAGEDOWN': PAGEDOWN, 'K_BACKSPACE': BACKSPACE,
}


def code(name):
    """A key name as written in screens: 'K_RETURN' or a single character."""
    if name in NAMES:
        return NAMES[name]
    if len(name) == 1:
        return ord(name.lower())
    if name.startswith('K_') and len(name) == 3:
        return ord(name[2].lower())
    raise ValueError('unknown key %r' % (name,))


def is_confirm(k):
    return k == RETURN or k == KP_ENTER or k == SPACE
