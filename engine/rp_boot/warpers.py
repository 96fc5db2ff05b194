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


def easeout_back(t):
    # slow start that first pulls back a little
    s = 1.70158
    return t * t * ((s + 1) * t - s)


def easein_back(t):
    # overshoots the end, then settles
    u = t - 1.0
    s = 1.70158
    return u * u * ((s + 1) * u + s) + 1.0


def ease_back(t):
    if t < 0.5:
        return easeout_back(t * 2.0) / 2.0
    return 0.5 + easein_back(t * 2.0 - 1.0) / 2.0


def easein_elastic(t):
    # springs past the end and rings down
    if t <= 0.0 or t >= 1.0:
        return t
    return math.pow(2.0, -10.0 * t) * math.sin((t - 0.075) * (2.0 * math.pi) / 0.3) + 1.0


def easeout_elastic(t):
    return 1.0 - easein_elastic(1.0 - t)


def ease_elastic(t):
    if t < 0.5:
        return easeout_elastic(t * 2.0) / 2.0
    return 0.5 + easein_elastic(t * 2.0 - 1.0) / 2.0


def easein_bounce(t):
    return bounce(t)


def easeout_bounce(t):
    return 1.0 - bounce(1.0 - t)


def ease_bounce(t):
    if t < 0.5:
        return easeout_bounce(t * 2.0) / 2.0
    return 0.5 + bounce(t * 2.0 - 1.0) / 2.0


WARPERS = {
    'linear': linear, 'pause': pause, 'ease': ease, 'easein': easein,
    'easeout': easeout, 'ease_quad': ease_quad, 'easein_quad': easein_quad,
    'easeout_quad': easeout_quad, 'ease_cubic': ease_cubic,
    'easein_cubic': easein_cubic, 'easeout_cubic': easeout_cubic,
    'bounce': bounce, 'ease_back': ease_back, 'easein_back': easein_back,
    'easeout_back': easeout_back, 'ease_elastic': ease_elastic, 'easein_elastic': easein_elastic,
    'easeout_elastic': easeout_elastic, 'ease_bounce': ease_bounce, 'easein_bounce': easein_bounce,
    'easeout_bounce': easeout_bounce,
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
