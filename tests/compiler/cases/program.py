"""A module touching every statement kind the compiler emits."""
from __future__ import annotations
import json
import os.path
import pkg.sub as sub
from json import dumps as to_json, loads
from json import *
from typing import List

limit: int = 3
pending: List[int]


class Error(Exception):
    """Raised by the helpers below."""


def helper(values, *rest, scale=2, **options):
    """Scale and sum."""
    total = 0
    for i, v in enumerate(values):
        if i > limit:
            break
        elif v is None:
            continue
        else:
            total += v * scale
    else:
        total -= 1
    while total > 100:
        total //= 2
    else:
        pass
    try:
        assert total >= 0, 'negative'
    except (ValueError, AssertionError) as exc:
        raise Error(str(exc)) from exc
    except Exception:
        raise
    else:
        total = total
    finally:
        options.clear()
    with open('a') as f, open('b') as (g, h):
        del f, g
    first, *middle, last = [1, 2, 3]
    lookup = {'a': 1, **options}
    lookup['b'] = values[1:2:1], values[::2]
    seen = {1, 2} | {k for k in lookup}
    pairs = {k: v for k, v in lookup.items() if v}
    gen = sum(x for x in range(3))
    squares = [v * v for v in values if v and not v < 0 or v is None]
    text = f'{total!r:>{scale}} {total!s} {total!a} {total:.2f}'
    call = helper(*values, **options) if values else lambda q=1, *a, z, **k: q
    return [squares, total, middle, last, seen, pairs, gen, text, call, rest]


@staticmethod
def decorated():
    pass
