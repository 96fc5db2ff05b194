"""Time warpers: map a linear fraction 0..1 of an animation to the fraction
of the way between the start and the end value."""
import math


def linear(t):
    return t


def pause(t):
    # holds the start value, jumps at the end
    return 1.0 if t >= 1.0 else 0.0


def ease(t):
    return 0.5 - math.cos(math.pi * t) / 2.0


def easein(t):
    # fast start, gentle arrival
    return math.sin(t * math.pi / 2.0)


def easeout(t):
    # gentle start, fast arrival
    return 1.0 - math.cos(t * math.pi / 2.0)


def ease_quad(t):
    if t < 0.5:
        return 2.0 * t * t
    u = 1.0 - t
    return 1.0 - 2.0 * u * u


def easein_quad(t):
    u = 1.0 - t
    return 1.0 - u * u


def easeout_quad(t):
    return t * t


def ease_cubic(t):
    if t < 0.5:
        return 4.0 * t * t * t
    u = 1.0 - t
    return 1.0 - 4.0 * u * u * u


def easein_cubic(t):
    u = 1.0 - t
    return 1.0 - u * u * u


def easeout_cubic(t):
    return t * t * t


def bounce(t):
    # arrives, then bounces twice with falling height
    if t < 1 / 2.75:
        return 7.5625 * t * t
    if t < 2 / 2.75:
        t -= 1.5 / 2.75
        return 7.5625 * t * t + 0.75
    if t < 2.5 / 2.75:
        t -= 2.25 / 2.75
        return 7.5625 * t * t + 0.9375
    t -= 2.625 / 2.75
    return 7.5625 * t * t + 0.984375


WARPERS = {
    'linear': linear, 'pause': pause, 'ease': ease, 'easein': easein,
    'easeout': easeout, 'ease_quad': ease_quad, 'easein_quad': easein_quad,
    'easeout_quad': easeout_quad, 'ease_cubic': ease_cubic,
    'easein_cubic': easein_cubic, 'easeout_cubic': easeout_cubic,
    'bounce': bounce,
}


def get(name):
    w = WARPERS.get(name)
    if w is None:
        raise ValueError('unknown warper %r' % (name,))
    return w


def apply(warper, t):
    """Warps t after clamping it to 0..1."""
    if t <= 0.0:
        t = 0.0
    elif t >= 1.0:
        t = 1.0
    return warper(t)
