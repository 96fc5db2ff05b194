# cpython: differs (this runtime's JSON error texts, "MESSAGE: char OFFSET"
# with byte offsets, its nesting and number limits, and its writer's choices)
import json


def show(f, *args, **kw):
    try:
        r = f(*args, **kw)
    except Exception as e:
        print(" ", type(e).__name__ + ":", e)
        return
    print("  ok:", repr(r))


print("-- malformed input")
BAD = [
    "[1,]", '{"a" 1}', "[1 2]", "1e", "1.e5", "-", "", "   ", "[", "[1", '{"a":1', '{"a":1,}',
    "{1:2}", '{"a"', '"abc', '"ab\\', '"a\x01"', '"tab\tinside"', '"ab\\q"', '"\\u12"', '"ab\\uzzzz"',
    '"\\u00G0"', '"\\', "nul", "tru", "truex", "[-]", "012", "-Inf", "+1", ".5", "1.5.2", "[1]x",
    "nan", "[1,,2]", '{"a":}', "{,}", "[}", "1 2", "'single'", "[1]]",
]
for t in BAD:
    print(repr(t))
    show(json.loads, t)

print("-- byte-order mark and bytes")
show(json.loads, b"\xef\xbb\xbf[1,]")
show(json.loads, b"\xef\xbb\xbf")
show(json.loads, b"\xef\xbb")
show(json.loads, b"\xef\xbb\xbf\xef\xbb\xbf1")
show(json.loads, b'["caf\xc3\xa9"]')
print(json.dumps(json.loads(b'"\xff\xc3"')))

print("-- numbers")
show(json.loads, "9" * 64)
show(json.loads, "9223372036854775808")
show(json.loads, "-9223372036854775809")
show(json.loads, "9223372036854775807")
show(json.loads, "-9" + "0" * 61)
show(json.loads, "-1" + "0" * 62)
show(json.loads, "1" * 61 + ".5")
show(json.loads, "1" * 62 + ".5")
show(json.loads, "[1, " + "2" * 62 + ".5]")
show(json.loads, "0." + "0" * 58 + "1e5")
show(json.loads, "1e-400")
show(json.loads, "-1e-400")
show(json.loads, "-0.0")

print("-- nesting")
show(json.loads, "[" * 401)
print(len(json.dumps(json.loads("[" * 400 + "]" * 400))))
show(json.loads, "[" * 400 + "1" + "]" * 400)
show(json.loads, "[" * 399 + "1" + "]" * 399)
show(json.loads, '{"a":' * 400 + "1" + "}" * 400)
print(len(json.dumps(json.loads('{"a":' * 399 + "1" + "}" * 399))))
show(json.loads, "[" * 100 + "{" * 100 + "]")

print("-- reader arguments")
show(json.loads)
show(json.loads, "1", "2")
show(json.loads, 5)
show(json.loads, None)
show(json.loads, "[1]", anything=1)


class Reader:
    def __init__(self, v):
        self.v = v

    def read(self):
        return self.v


class Boom:
    def read(self):
        raise KeyError("boom")


show(json.load, Reader(5))
show(json.load, Reader(None))
show(json.load, Boom())
show(json.load, 5)
show(json.load)
show(json.load, Reader('{"x": }'))

print("-- writer arguments")
show(json.dumps)
show(json.dumps, 1, 2)
show(json.dump, 1)
show(json.dumps, 1, indent="  ")
show(json.dumps, 1, indent=1.5)
show(json.dumps, [1, [2]], indent=-3)
show(json.dumps, [1], indent=40)
show(json.dumps, [1], indent=False)
show(json.dumps, [1, 2], separators=(1, 2))
show(json.dumps, [1, 2], separators=(",",))
show(json.dumps, [1, 2], separators="abc")
show(json.dumps, {"k": [1, 2]}, separators="ab")
show(json.dumps, {"k": 1}, separators=None, indent=None, default=None)


class W:
    def write(self, s):
        raise ValueError("disk full")


show(json.dump, [1], W())
show(json.dump, [1], 5)

print("-- what cannot be written")
show(json.dumps, {(1, 2): 1})
show(json.dumps, {1: {b"k": 1}})
show(json.dumps, object())
show(json.dumps, {1, 2})
show(json.dumps, b"bytes")
show(json.dumps, [1, json])
show(json.dumps, {"a": 1, 2: "b"}, sort_keys=True)
show(json.dumps, [range(3)])

print("-- circular and deep")
l = []
l.append(l)
show(json.dumps, l)
d = {}
d["d"] = d
show(json.dumps, d)
deep = []
for i in range(400):
    deep = [deep]
print(len(json.dumps(deep)))
show(json.dumps, [deep])
show(json.dumps, object(), default=lambda o: [o])


class Me:
    pass


m = Me()
show(json.dumps, m, default=lambda o: o)

print("-- default sees changes")


def bad_default(o):
    raise RuntimeError("cannot")


show(json.dumps, [1, Me()], default=bad_default)
grow = [1, Me(), 2]


def grower(o):
    grow.append(3)
    return "x"


show(json.dumps, grow, default=grower)
shrink = {"a": Me(), "b": 1}


def shrinker(o):
    del shrink["b"]
    return "x"


show(json.dumps, shrink, default=shrinker)

print("-- float keys, control bytes")
print(json.dumps({float("nan"): 1, float("inf"): 2, float("-inf"): 3, 0.5: 4, 1e16: 5}))
print(json.dumps("\x7f\x1f"), json.dumps("\x7f\x1f", ensure_ascii=False))
print(json.dumps("\U0001f600\u00e9", ensure_ascii=0), json.dumps("\U0001f600\u00e9", ensure_ascii=[]))
print(json.dumps([float("nan"), float("inf"), -float("inf")]))
print(json.dumps({True: 1, False: 2, None: 3}))
print(isinstance(json.JSONDecodeError, type), issubclass(json.JSONDecodeError, ValueError))
try:
    json.loads("[")
except json.JSONDecodeError as e:
    print("caught", type(e).__name__, e.args)
