# cpython: same
# String and bytes methods where the player's rules agree with CPython:
# searching, counting, splitting, stripping, partitioning and replacing
# (empty strings and ranges included), affixes, padding, case mapping of the
# covered blocks, joining, translation, code-point indexing and slicing.


def show(label, f, msg=True):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, str(e) if msg else "")
        return
    print(label, "->", repr(r))


def esc(x):
    # Code points as text, the same under every interpreter.
    if isinstance(x, (list, tuple)):
        return "[" + ", ".join(esc(i) for i in x) + "]"
    return "'" + "".join(c if 32 <= ord(c) < 127 else "<%x>" % ord(c) for c in x) + "'"


TEXTS = ["", "a", "abc", "aaaa", "abcabc", "a\u00e9b\u00e9", "\u00e9\u00e9\u00e9", "xyx\u4e2d\u6587x",
         "ab" * 40 + "\u00e9" + "ab" * 40]
NEEDLES = ["", "a", "b", "ab", "aa", "\u00e9", "\u00e9b", "x", "\u6587x", "zz"]
BOUNDS = [None, -100, -3, -1, 0, 1, 2, 3, 4, 100]

print("-- find / rfind / count / index over ranges")
for s in TEXTS:
    for sub in NEEDLES:
        row = [s.find(sub), s.rfind(sub), s.count(sub)]
        for a in BOUNDS:
            for b in (None, -2, 0, 2, 5, 100):
                row.append((s.find(sub, a, b), s.rfind(sub, a, b), s.count(sub, a, b)))
        print(repr(s)[:24], repr(sub), row)
show("index missing", lambda: "abc".index("z"))
show("rindex missing", lambda: "abc".rindex("z"))
show("index found", lambda: "a\u00e9b\u00e9b".index("b", 3))
show("rindex found", lambda: "a\u00e9b\u00e9b".rindex("\u00e9", 0, 3))
show("find bool bounds", lambda: "abcd".find("c", True, 3))

print("-- startswith / endswith")
for s in ["", "abc", "\u00e9t\u00e9"]:
    for p in ["", "a", "ab", "bc", "c", "\u00e9", "t\u00e9", ("x", "b"), ("x", "a"), ()]:
        row = [s.startswith(p), s.endswith(p)]
        for a, b in ((1, None), (None, 2), (1, 2), (-2, None), (3, 3), (2, 1)):
            row.append((s.startswith(p, a, b), s.endswith(p, a, b)))
        print(repr(s), repr(p), row)

print("-- split / rsplit with a separator")
for s in ["", ",", "a,b", "a,,b", ",a,", "a,b,c,d", "\u00e9,\u00e9\u00e9,", "abab", "x--y--z"]:
    for sep in [",", "--", "ab", "\u00e9"]:
        for m in (-1, 0, 1, 2, 10):
            print(repr(s), repr(sep), m, s.split(sep, m), s.rsplit(sep, m))
print("keywords", "a,b,c".split(sep=",", maxsplit=1), "a,b,c".rsplit(",", maxsplit=1))
show("empty separator", lambda: "abc".split(""))
show("rsplit empty separator", lambda: "abc".rsplit(""))
show("split non-str", lambda: "abc".split(1), msg=False)

print("-- split / rsplit on whitespace (no limit)")
for s in ["", "   ", "a", " a ", "a b", "  a  b  ", "a\tb\nc\x0bd\x0ce\rf", "a\x1cb\x1fc",
          "a\u00a0b\u2003c\u3000d\u0085e", "\u00e9 \u00e9\u00e9  "]:
    print(esc(s), esc(s.split()), esc(s.rsplit()), esc(s.split(None)), esc(s.split(maxsplit=-1)))

print("-- strip")
for s in ["", "  ", " a ", "\t\na b\r\n", "xxhixx", "\u00a0\u2000a\u3000", "\u00e9a\u00e9", "abc"]:
    print(esc(s), esc(s.strip()), esc(s.lstrip()), esc(s.rstrip()), esc(s.strip("x")),
          esc(s.strip("\u00e9")), esc(s.rstrip("a\u00e9")), esc(s.lstrip("")), esc(s.strip(None)))
show("strip int", lambda: "a".strip(1), msg=False)

print("-- partition")
for s in ["", "a=b=c", "=", "abc", "\u00e9=\u00e9", "a==b"]:
    for sep in ["=", "==", "\u00e9", "x"]:
        print(repr(s), repr(sep), s.partition(sep), s.rpartition(sep))
show("partition empty", lambda: "a".partition(""))
show("rpartition empty", lambda: "a".rpartition(""))

print("-- replace")
for s in ["", "a", "ab", "aaa", "a\u00e9a", "abcabc"]:
    for old, new in [("", "-"), ("a", ""), ("a", "xy"), ("aa", "b"), ("\u00e9", "E"), ("z", "q"), ("", "")]:
        row = [s.replace(old, new)]
        for c in (-1, 0, 1, 2, 100):
            row.append(s.replace(old, new, c))
        print(repr(s), repr(old), repr(new), row)
show("replace non-str", lambda: "a".replace(1, "b"), msg=False)

print("-- splitlines (common line ends)")
for s in ["", "a", "a\n", "a\nb", "a\r\nb\rc\n", "\n\n", "\r\r\n", "\u00e9\n\u00e9"]:
    print(repr(s), s.splitlines(), s.splitlines(True), s.splitlines(keepends=True))

print("-- padding")
for s in ["", "ab", "\u00e9\u00e9", "-42", "+7", "abc"]:
    print(repr(s), [s.ljust(w) for w in (0, 2, 5)], [s.rjust(w, "*") for w in (-1, 3, 6)],
          [s.zfill(w) for w in (0, 3, 5, 6)], s.ljust(4, "\u00e9"), s.center(6))
show("ljust str width", lambda: "a".ljust("3"), msg=False)

print("-- affixes")
for s in ["", "abc", "\u00e9t\u00e9"]:
    for a in ["", "a", "ab", "c", "\u00e9", "abc", "abcd"]:
        print(repr(s), repr(a), s.removeprefix(a), s.removesuffix(a))

print("-- case (ASCII, Latin-1, Latin Extended-A, Cyrillic)")
for s in ["hello world", "HeLLo", "they're bill's", "\u00e0\u00c9\u00ff\u0178", "\u0100\u0101\u0139\u013a\u017d\u017e",
          "\u0430\u0431\u0412\u0413\u0401\u0451", "abc123def", "", "x1y_z"]:
    print(repr(s), s.lower(), s.upper(), s.swapcase(), s.capitalize(), s.title(), s.casefold())

print("-- classes (ASCII)")
for s in ["", "abc", "ABC", "Abc", "ABC1", "abc1", "1", "123", " ", " \t\n", "a b", "_x1", "1x",
          "x-y", "\u00e9t\u00e9", "\u00c9T\u00c9"]:
    print(repr(s), s.isalpha(), s.isalnum(), s.isdigit(), s.isdecimal(), s.isnumeric(), s.isspace(),
          s.isupper(), s.islower(), s.isidentifier())

print("-- join")
print(repr("".join([])), repr(", ".join(["a"])), ", ".join(["a", "b", "c"]), "\u00e9".join("xyz"),
      "-".join(("p", "q")), "+".join(x for x in ["1", "2"]), "/".join({"k": 1, "j": 2}))
show("join int item", lambda: ",".join(["a", 1]))
show("join not iterable", lambda: ",".join(5), msg=False)

print("-- translate, expandtabs (no CR), encode, decode, hex")
print("abc".translate({97: "xy", 98: None}), "abc".translate({97: 65}), "\u00e9a".translate({233: "e"}))
print("abc".translate(["0", "1", "2"] * 40))
print(repr("a\tb".expandtabs()), repr("ab\tc\td".expandtabs(4)), repr("\u00e9\tx\n\ty".expandtabs(3)),
      repr("a\tb".expandtabs(0)), repr("a\tb".expandtabs(-1)))
print("h\u00e9".encode(), "h\u00e9".encode().decode(), b"\x00\xffa".hex(), b"".hex(),
      b"\xe4\xb8\xad\xf0\x9f\x98\x80".decode())
show("decode bad", lambda: b"\xc3\x28".decode(), msg=False)

print("-- indexing and slicing")
t = "a\u00e9b\u4e2dc\U0001F600d"
print(len(t), [t[i] for i in range(-len(t), len(t))])
show("index 7", lambda: t[7])
show("index -8", lambda: t[-8])
for a in (None, -100, -3, 0, 2, 5, 100):
    for b in (None, -100, -2, 0, 3, 6, 100):
        print(a, b, [t[a:b:c] for c in (None, 1, 2, 3, -1, -2)])
show("step zero", lambda: t[::0])
long = ("x\u00e9yz\u4e2d" * 300)
print(long[1000:1010], long[-7:], long[::211], long[::-333], long[5:1400:97])
