# cpython: same
# JSON reading and writing that agrees with the reference interpreter: round
# trips, the writer's options, and what the reader accepts.
import json

VALUES = [
    None, True, False, 0, 1, -1, 9223372036854775807, -9223372036854775807 - 1,
    0.0, -0.0, 1.5, -2.25, 0.1, 1e16, 1e15, 1e-05, 0.0001, 123456789.125, 1 / 3, 5e-324, 1.7976931348623157e308,
    float("inf"), float("-inf"),
    "", "a", "quote \" and backslash \\", "tab\there", "nl\nand cr\r", "\x00\x01\x1f\b\f", "/slash",
    "caf\u00e9", "\u20ac", "\U0001f600", "mixed \u00e9\U0001f600 text",
    [], [[]], [1, [2, [3, []]]], (1, 2), {}, {"a": {}}, {"k": [1, {"x": None}]},
    {"b": 1, "a": 2, "c": [True, False, None]},
]

print("-- dumps")
for v in VALUES:
    print(json.dumps(v))

print("-- round trips")
for v in VALUES:
    t = json.dumps(v)
    back = json.loads(t)
    if isinstance(v, tuple):
        v = list(v)
    print(back == v, json.dumps(back) == t)
nan = json.loads(json.dumps(float("nan")))
print(json.dumps(float("nan")), nan != nan)

print("-- floats are written as their repr")
import random
rng = random.Random(3)
bad = 0
count = 0
for e in range(-320, 300, 3):
    for i in range(8):
        m = rng.getrandbits(52) / 4503599627370496.0 + 1.0
        for f in [m * 10.0 ** e, -m * 2.0 ** (e % 1000), rng.random() * 10.0 ** e]:
            count += 1
            if json.dumps(f) != repr(f) or json.loads(json.dumps(f)) != f:
                bad += 1
                print("differs:", repr(f), json.dumps(f))
print(count, "floats,", bad, "differ")

print("-- ensure_ascii off")
for v in ["caf\u00e9", "\U0001f600", ["\u20ac", {"\u00e9": "\u00e8"}]]:
    print(json.dumps(v, ensure_ascii=False))
    print(json.loads(json.dumps(v, ensure_ascii=False)) == v)

print("-- indent, separators, sort_keys")
doc = {"b": 1, "a": [1, 2], "c": {"z": [], "y": {}}, "d": [{"q": 1}, [3]]}
print(json.dumps(doc, indent=2, sort_keys=True))
print(json.dumps(doc, indent=0))
print(json.dumps(doc, indent=4))
print(json.dumps(doc, indent=True))
print(json.dumps(doc, separators=(",", ":")))
print(json.dumps(doc, separators=[" ; ", " = "], sort_keys=1))
print(json.dumps(doc, indent=1, separators=(", ", ": ")))
print(json.dumps([1, [2, 3]], indent=None))
print(json.dumps({"b": 1, "a": 2}, sort_keys=False), json.dumps({"b": 1, "a": 2}, sort_keys=True))
print(json.dumps({3: "i", 1.5: "f", True: "t", None: "n", "s": "s"}))
print(json.dumps({2: 1, 1: 2}, sort_keys=True))
print(json.dumps({1: 1, "1": 2}))

print("-- default")


class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y


def enc(o):
    if isinstance(o, Point):
        return {"x": o.x, "y": o.y}
    if isinstance(o, set):
        return sorted(o)
    raise TypeError("no")


print(json.dumps([Point(1, 2), {3, 1, 2}], default=enc))
print(json.dumps({"p": Point(0, [Point(5, 6)])}, default=enc, indent=2))
print(json.dumps(Point(1, 2), default=lambda o: "point"))

print("-- loads")
TEXTS = [
    "0", "-0", "12", "-12", "1.0", "-0.5", "1e3", "1E+3", "1e-3", "2.5e-3", "9223372036854775807",
    "-9223372036854775808", "0.1", "1.7976931348623157e308", "1e400", "-1e400", "1e-400", "4.9e-324",
    "123456789012345678901234567890.5", "0.30000000000000004",
    '""', '"abc"', '"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\u00e9\\u20AC"', '"\\ud83d\\ude00"', '"caf\u00e9"',
    "true", "false", "null", "NaN", "Infinity", "-Infinity",
    "[]", "[ ]", "[1, 2 ,3]", "{}", "{ }", '{"a": 1, "b": [true, null]}', '{"a": 1, "a": 2, "b": 3}',
    ' \t\n\r[\r\n1\t]\n ', '[[[[[]]]]]', '{"": ""}', '[1.5, "x", {"y": [2]}]',
]
for t in TEXTS:
    v = json.loads(t)
    print(repr(t), "->", repr(v), type(v).__name__)
print(json.loads(b'{"bytes": [1, 2]}'))
print(json.loads("\ufeff[1]".encode()), json.loads(b"\xef\xbb\xbf 7 "))
d = json.loads('{"z": 1, "a": 2, "z": 3}')
print(list(d.keys()), d)


class Reader:
    def __init__(self, text):
        self.text = text

    def read(self):
        return self.text


class Writer:
    def __init__(self):
        self.parts = []

    def write(self, s):
        self.parts.append(s)


print(json.load(Reader('{"from": "load"}')), json.load(Reader(b"[1]")))
w = Writer()
print(json.dump({"to": ["dump", 1]}, w, indent=1), "".join(w.parts))
w = Writer()
json.dump([1, 2], w, separators=(",", ":"))
print("".join(w.parts))

print("-- keyword extras are ignored")
print(json.dumps([1], cls=None, check_circular=True), json.loads("[2]", strict=True))

print("-- a larger document")
big = {"items": [{"id": i, "name": "item %d" % i, "tags": ["t%d" % (i % 7), "\u00e9" * (i % 3)],
                  "price": i * 0.25, "ok": i % 2 == 0, "none": None} for i in range(300)]}
text = json.dumps(big, sort_keys=True)
print(len(text), json.loads(text) == big, json.dumps(json.loads(text), sort_keys=True) == text)
text = json.dumps(big, indent=3, ensure_ascii=False)
print(len(text), json.loads(text) == big)
print(issubclass(json.JSONDecodeError, ValueError))
