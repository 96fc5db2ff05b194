# cpython: same
# repr() and str() of values whose text the player shares with the
# reference interpreter.


class Plain:
    pass


class R:
    def __repr__(self):
        return "<R>"


class S:
    def __str__(self):
        return "S-str"


floats = [0.1, 1.0, -0.0, 1e16, 1e15, 1e-05, 0.0001, 1 / 3, 2 / 3, 1e22, 1e23, 5e-324, 2.0 ** -1017,
          1.7976931348623157e308, 123456789012345678.0, 0.1 + 0.2, 9999999999999998.0, 2.5e-5,
          float("inf"), -float("inf"), float("nan"), 100.0, 1.5e300, -2.75, 4.35]
for x in floats:
    print(repr(x), str(x))
x = 1.0
for i in range(70):
    print(repr(x), repr(-x / 3))
    x = x * 7.3

texts = ["it's", "a'b\"c", 'say "hi"', "tab\there", "\n\r", "\x01\x7f", "nul\x00x", "back\\slash", "é€", ""]
for t in texts:
    print(repr(t), len(str(t)))
for b in [b"\xc8", b"it's", b"\x00\x7f\x80\xff\t", b"a'b\"c", b"\\", b""]:
    print(repr(b), str(b))

print(repr((1,)), repr(()), repr((1, "a")), repr([]), repr([1, [2, (3,)]]), repr({"a": 1, None: ()}))
print(repr(set()), repr(frozenset()), repr({1}), repr(frozenset({2})), repr(range(0, 5)), repr(range(0, 5, 2)))
print(repr(None), repr(True), repr(False), repr((-2) ** 63), repr(Ellipsis), repr(int), repr(ValueError))
print(repr(ValueError("bad")), repr(KeyError("k", 1)), repr(RuntimeError()), str(ValueError("bad")))
print(repr(R()), str(R()), str(S()), repr([R(), S()])[:7], str(Plain())[:1])
print(str(2.5), str(10), str(b"x"), str([1.5, "a"]), str("plain"))
