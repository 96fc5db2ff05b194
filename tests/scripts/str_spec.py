# cpython: differs (the player's own case and class tables, center,
# expandtabs, splitlines, whitespace split limits, digit grouping, padding
# rules, nested format fields, printf conversions, encodings and messages)
# Each case states the result the player's rules give; the output lists the
# cases that hold and, for any that does not, what came instead.

failures = 0


def check(label, f, want):
    global failures
    try:
        got = f()
    except Exception as e:
        got = ("!", type(e).__name__, str(e))
    if got == want and type(got) == type(want):
        print("ok", label)
    else:
        failures += 1
        print("FAIL", label, "got", repr(got), "want", repr(want))


def err(cls, msg):
    return ("!", cls, msg)


def cases(group, rows):
    for i, (f, want) in enumerate(rows):
        check("%s %d" % (group, i), f, want)


cases("case", [
    (lambda: "stra\u00dfe".upper(), "STRASSE"),
    (lambda: "\u00df".swapcase(), "\u00df"),
    (lambda: "\u00dfa".capitalize(), "\u00dfa"),
    (lambda: "\u017f\u0131\u0149".upper(), "\u017f\u0131\u0149"),     # no partner: 383, 305, 329
    (lambda: "\u0130".lower(), "\u0130"),                              # 304 maps to itself
    (lambda: "\u039f\u0394\u039f\u03a3".lower(), "\u03bf\u03b4\u03bf\u03c3"),  # no final-sigma rule
    (lambda: "\u03c2".upper(), "\u03a3"),
    (lambda: "\u0386\u0388\u038a".lower(), "\u03ac\u03ad\u03af"),
    (lambda: "\u00b5".upper(), "\u00b5"),
    (lambda: "\u0180\u01c5".upper() + "\u0180\u01c5".lower(), "\u0180\u01c5\u0180\u01c5"),
    (lambda: chr(7838).lower(), chr(7839)),                            # bit 0 in Latin Ext. Additional
    (lambda: chr(7830).lower(), chr(7831)),
    (lambda: "\u1e00\u1e01".swapcase(), "\u1e01\u1e00"),
    (lambda: "\u04c0\u04c1\u04c2".lower(), "\u04cf\u04c2\u04c2"),
    (lambda: "\u04cf\u04c2".upper(), "\u04c0\u04c1"),
    (lambda: "\u0400\u0401\u045f".swapcase(), "\u0450\u0451\u040f"),
    (lambda: "\u0482\u0500\u0531".lower(), "\u0482\u0500\u0531"),      # outside the tables
    (lambda: "\u00ff".upper(), "\u0178"),
    (lambda: "\u0139\u013a\u0148\u0149".upper(), "\u0139\u0139\u0147\u0149"),
    (lambda: "\u0179\u017a".lower(), "\u017a\u017a"),
    (lambda: "hELLO".capitalize(), "Hello"),
    (lambda: "they're".title(), "They'Re"),
    (lambda: "\u4e2da b2c".title(), "\u4e2da B2C"),                    # CJK counts as a letter
    (lambda: "aB".swapcase(), "Ab"),
    (lambda: "\u00c9COLE".casefold(), "\u00e9cole"),
    (lambda: "ab\xc3(".upper(), "AB\xc3("),                               # odd byte kept as it is
])

cases("class", [
    (lambda: "ABC1".isupper(), True),
    (lambda: "1".isupper(), False),
    (lambda: "\u00df".isupper(), False),
    (lambda: "\u00df".islower(), True),
    (lambda: "\u0180".islower(), False),
    (lambda: "\u00b2".isdigit(), False),
    (lambda: "\u00b2\u00b3\u00b9".isalnum(), True),
    (lambda: "\u0663".isdigit(), False),
    (lambda: "\u00bd".isnumeric(), False),
    (lambda: "\u00bd".isdecimal(), False),
    (lambda: "\u0628".isalpha(), False),                               # Arabic: not covered
    (lambda: "\u0531".isalpha(), False),
    (lambda: "\u0500\u052f".isalpha(), True),
    (lambda: "\u30fc\u3042\u4e2d\ud55c".isalpha(), True),
    (lambda: "\u30fb".isalpha(), False),                               # 12539
    (lambda: "\u00d7".isalpha(), False),
    (lambda: "\u0375".isalpha(), False),
    (lambda: "\u0487".isalpha(), False),
    (lambda: "\u1f00\u1fff".isalpha(), True),
    (lambda: "_x1".isidentifier(), True),
    (lambda: "1x".isidentifier(), False),
    (lambda: "\u00e9\u4e2d_9".isidentifier(), True),
    (lambda: "x\u00b2".isidentifier(), False),
    (lambda: "\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000".isspace(), True),
    (lambda: "\u200b".isspace(), False),
    (lambda: "".isalpha() or "".isspace() or "".isupper() or "".isidentifier(), False),
])

cases("padding", [
    (lambda: "ab".center(5), " ab  "),
    (lambda: "abc".center(6, "*"), "*abc**"),
    (lambda: "a".center(4, "\u00e9"), "\u00e9a\u00e9\u00e9"),
    (lambda: len("x".ljust(20000)), 10000),
    (lambda: len("x".rjust(10 ** 12)), 10000),
    (lambda: "a".ljust(3, ""), "a\x00\x00"),
    (lambda: "a".ljust(3, 5), "a  "),
    (lambda: "a".rjust(3, "xy"), "xxa"),
    (lambda: "a".ljust(True), "a"),
    (lambda: "ab".ljust(-5), "ab"),
    (lambda: "-42".zfill(5), "-0042"),
    (lambda: "+\u00e9".zfill(4), "+00\u00e9"),
    (lambda: len("7".zfill(30000)), 10001),
    (lambda: "a".ljust("3"), err("TypeError", "width must be int")),
    (lambda: "a".zfill(None), err("TypeError", "width must be int")),
    (lambda: "a".center(), err("TypeError", "width must be int")),
])

cases("tabs-lines", [
    (lambda: "a\tb".expandtabs(), "a       b"),
    (lambda: "a\r\tb".expandtabs(4), "a\r  b"),                         # CR keeps the column
    (lambda: "ab\n\tc".expandtabs(4), "ab\n    c"),
    (lambda: "\u00e9\t|".expandtabs(3), "\u00e9  |"),
    (lambda: "a\tb".expandtabs("x"), "a       b"),
    (lambda: "a\tb".expandtabs(0), "ab"),
    (lambda: "a\tb".expandtabs(10 ** 15), err("OverflowError", "new string is too long")),
    (lambda: "a\x0bb\x0cc\x1cd\u2028e\x85f".splitlines(), ["a\x0bb\x0cc\x1cd\u2028e\x85f"]),
    (lambda: "a\r\nb\rc\n".splitlines(), ["a", "b", "c"]),
    (lambda: "a\r\nb\rc\n".splitlines(True), ["a\r\n", "b\r", "c\n"]),
    (lambda: "x\n\ny".splitlines(keepends=1), ["x\n", "\n", "y"]),
    (lambda: "".splitlines(), []),
])

cases("split", [
    (lambda: "a b c  ".split(None, 1), ["a", "b c"]),
    (lambda: "  a b c".rsplit(None, 1), ["a b", "c"]),
    (lambda: "  a  b   c  d ".rsplit(None, 2), ["a  b", "c", "d"]),
    (lambda: "  a  ".split(None, 0), ["a"]),
    (lambda: " a b ".rsplit(None, 0), ["a b"]),
    (lambda: "a  ".split(None, 1), ["a"]),
    (lambda: "  a".rsplit(None, 1), ["a"]),
    (lambda: "a\u3000b\u3000 c\u2003".split(maxsplit=1), ["a", "b\u3000 c"]),
    (lambda: "\u2003a\u00a0b c".rsplit(maxsplit=1), ["a\u00a0b", "c"]),
    (lambda: "a,b,c".split(",", 1.5), ["a", "b", "c"]),
    (lambda: "a b".split(None, "x"), ["a", "b"]),
    (lambda: "a,b,c".rsplit(",", True), ["a,b", "c"]),
    (lambda: "".split(","), [""]),
    (lambda: "abc".split(5), err("TypeError", "must be str or None")),
    (lambda: "abc".split(""), err("ValueError", "empty separator")),
    (lambda: "a".partition(5), err("TypeError", "must be str")),
    (lambda: "a".rpartition(""), err("ValueError", "empty separator")),
])

r1 = "abc".partition("x")
r2 = "abc".rpartition("x")
cases("partition", [
    (lambda: "a=b=c".partition("="), ("a", "=", "b=c")),
    (lambda: "a=b=c".rpartition("="), ("a=b", "=", "c")),
    (lambda: r1[0] is "abc" or r1[0] == "abc", True),
    (lambda: r1[1] is r1[2], True),
    (lambda: r2[0] is r2[1] and r2[2] == "abc", True),
])

cases("search", [
    (lambda: "a\u00e9b".find("b"), 2),
    (lambda: "abc".rfind(""), 3),
    (lambda: "abc".index("z"), err("ValueError", "substring not found")),
    (lambda: "aaaa".count("aa"), 2),
    (lambda: "abc".count(""), 4),
    (lambda: "\u00e9\u00e9\u00e9".count("", 1), 3),
    (lambda: "abc".find(5), err("TypeError", "must be str")),
    (lambda: "abc".count(None), err("TypeError", "must be str")),
    (lambda: "abc".find(), err("TypeError", "must be str")),
    (lambda: "abc".find("a", "x"), err("TypeError", "slice indices must be integers")),
    (lambda: "abc".rfind("a", 0, 1.0), err("TypeError", "slice indices must be integers")),
    (lambda: "abc".startswith(), err("TypeError", "startswith expected an argument")),
    (lambda: "abc".endswith(), err("TypeError", "endswith expected an argument")),
    (lambda: "abc".startswith(5), err("TypeError", "expected str")),
    (lambda: "abc".startswith(("a", 5)), True),
    (lambda: "abc".startswith(("x", 5)), err("TypeError", "expected str")),
    (lambda: "abc".endswith(("x", 5), 2, 1), err("TypeError", "expected str")),
    (lambda: "abc".endswith(("x", "c"), 2, 1), False),
    (lambda: "abc".startswith("", 4), False),
    (lambda: "abc".replace(1, "b"), err("TypeError", "replace() arguments must be str")),
    (lambda: "abc".replace("a", 2), err("TypeError", "replace() arguments must be str")),
    (lambda: "aaa".replace("a", "b", "x"), "bbb"),
    (lambda: "aaa".replace("a", "b", True), "baa"),
    (lambda: "ab".replace("", "-"), "-a-b-"),
    (lambda: "ab".replace("", "-", 1), "-ab"),
    (lambda: "xxhixx".strip("x"), "hi"),
    (lambda: "a".strip(5), err("TypeError", "strip arg must be None or str")),
    (lambda: "abc".removeprefix(5), err("TypeError", "must be str")),
    (lambda: "abc".removesuffix(""), "abc"),
])

s_plain = "no-padding"
cases("identity", [
    (lambda: s_plain.strip() is s_plain, True),
    (lambda: s_plain.lstrip("x") is s_plain, True),
    (lambda: s_plain.zfill(3) is s_plain, True),
    (lambda: s_plain.removeprefix("x") is s_plain, True),
    (lambda: s_plain.removesuffix("") is s_plain, True),
    (lambda: s_plain.removeprefix("no") == "-padding", True),
])


class Sparse:
    def __getitem__(self, k):
        if k == 98:
            raise KeyError(k)
        if k == 99:
            raise ValueError("no c")
        return "[%d]" % k


cases("translate", [
    (lambda: "abc".translate({97: "xy", 98: None}), "xyc"),
    (lambda: "ab".translate({97: 233, 98: True}), "\u00e9\x01"),
    (lambda: "ab".translate({97: 3.5}), "b"),
    (lambda: "ab".translate(Sparse()), "[97]b"),
    (lambda: "abc".translate(Sparse()), err("ValueError", "no c")),
    (lambda: "a".translate(), err("TypeError", "translate() takes exactly one argument")),
    (lambda: "a".translate({}, {}), err("TypeError", "translate() takes exactly one argument")),
    (lambda: "a".translate({97: -1}), err("ValueError", "character mapping must be in range(0x110000)")),
    (lambda: "a".translate({97: 0x110000}), err("ValueError", "character mapping must be in range(0x110000)")),
])

cases("bytes", [
    (lambda: b"\xc3\x28".decode(), err("UnicodeDecodeError", "'utf-8' codec can't decode byte 0xc3 in position 0")),
    (lambda: b"ab\xff".decode(), err("UnicodeDecodeError", "'utf-8' codec can't decode byte 0xff in position 2")),
    (lambda: b"a\xe2\x82".decode(), err("UnicodeDecodeError", "'utf-8' codec can't decode byte 0xe2 in position 1")),
    (lambda: b"\xc0\x80".decode(), err("UnicodeDecodeError", "'utf-8' codec can't decode byte 0xc0 in position 0")),
    (lambda: b"\xf5\x80\x80\x80".decode(), err("UnicodeDecodeError", "'utf-8' codec can't decode byte 0xf5 in position 0")),
    (lambda: b"x\x80".decode(), err("UnicodeDecodeError", "'utf-8' codec can't decode byte 0x80 in position 1")),
    (lambda: len(b"\xed\xa0\x80".decode()), 1),
    (lambda: b"h\xc3\xa9".decode("ascii", "strict"), "h\u00e9"),
    (lambda: "h\u00e9".encode("ascii"), b"h\xc3\xa9"),
    (lambda: b"\x00\x10\xab".hex(), "0010ab"),
    (lambda: hasattr(b"", "upper"), False),
    (lambda: ",".join(["a", 1]), err("TypeError", "sequence item 1: expected str instance, int found")),
    (lambda: "".join([]), ""),
    (lambda: "a\u00e9b"[3], err("IndexError", "string index out of range")),
    (lambda: "a\u00e9b"[::-1], "b\u00e9a"),
])


class Fmt:
    def __format__(self, spec):
        return "<" + spec + ">"


class BadFmt:
    def __format__(self, spec):
        return 42


fobj = Fmt()
cases("format", [
    (lambda: format(3.14159, ".2f"), "3.14"),
    (lambda: format(3.14159, "10.3e"), " 3.142e+00"),
    (lambda: format(3.14159, ".1%"), "314.2%"),
    (lambda: format(1234567, "_"), "1,234,567"),
    (lambda: format(1234.5, "_.1f"), "1,234.5"),
    (lambda: format(255, "_x"), "ff"),
    (lambda: format(127, "_b"), "1,111,111"),
    (lambda: format(0o1234567, ",o"), "1,234,567"),
    (lambda: format(1234, "010,"), "000001,234"),
    (lambda: format(1e20, ",e"), "1.000000e+20"),
    (lambda: format(42, "<06"), "42    "),
    (lambda: format(42, "^06"), "  42  "),
    (lambda: format(-42, "06"), "-00042"),
    (lambda: format(255, "#06x"), "0x00ff"),
    (lambda: format(-255, "#08x"), "-0x000ff"),
    (lambda: format(255, "=#8x"), "0x    ff"),
    (lambda: format(-255, "=#8x"), "-0x   ff"),
    (lambda: format(5, "#010b"), "0b00000101"),
    (lambda: format("abc", "d"), "abc"),
    (lambda: format("ab", "05"), "000ab"),
    (lambda: format("ab", "=5"), "   ab"),
    (lambda: format("abc", ".2"), "ab"),
    (lambda: format("\u00e9t\u00e9", ">5.2"), "   \u00e9t"),
    (lambda: format(None, ">6"), "  None"),
    (lambda: format([1], "^7"), "  [1]  "),
    (lambda: format(float("inf"), "F"), "inf"),
    (lambda: format(float("-inf"), "E"), "-inf"),
    (lambda: format(float("nan"), "G"), "nan"),
    (lambda: format(float("inf"), "%"), "inf%"),
    (lambda: format(1.0, ".3"), "1"),
    (lambda: format(2.0, "10.4"), "         2"),
    (lambda: format(1234567.0, "n"), "1234567.0"),
    (lambda: format(0.1), "0.1"),
    (lambda: format(65, "c"), "A"),
    (lambda: format(65, "3c"), "A  "),
    (lambda: format(233, ">3c"), "  \u00e9"),
    (lambda: format(-1, "c"), err("OverflowError", "%c arg not in range(0x110000)")),
    (lambda: format(0x110000, "c"), err("OverflowError", "%c arg not in range(0x110000)")),
    (lambda: len(format(1, "20000")), 10000),
    (lambda: len(format(1.0, ".200f")), 102),
    (lambda: len(format(-1e308, "+099999,.999f")), 10000),
    (lambda: format(True, ""), "True"),
    (lambda: format(True, "d"), "1"),
    (lambda: format(True, "^6"), "  1   "),
    (lambda: format(5, "d" * 1), "5"),
    (lambda: format(1.5, "z"), err("ValueError", "Unknown format code 'z' for float")),
    (lambda: format(5, "s"), err("ValueError", "Unknown format code 's' for float")),
    (lambda: format(1, "5x5"), err("ValueError", "Invalid format specifier")),
    (lambda: format("a", "<<<"), "a"),
    (lambda: format("a", "<<<<"), err("ValueError", "Invalid format specifier")),
    (lambda: format(5, 5), err("TypeError", "format() argument 2 must be str, not int")),
    (lambda: format(fobj, "x>5"), "<x>5>"),
    (lambda: format(fobj), "<>"),
    (lambda: f"{fobj:abc}", "<abc>"),
    (lambda: format(BadFmt(), ""), err("TypeError", "__format__ must return a str, not int")),
])

cases("str.format", [
    (lambda: "{} {}".format(1, 2), "1 2"),
    (lambda: "{0}{0}".format("a"), "aa"),
    (lambda: "{name}".format(name="n"), "n"),
    (lambda: "{0[1]}".format([5, 6]), "6"),
    (lambda: "{0[01]}".format([5, 6]), "6"),
    (lambda: "{0[k]}".format({"k": "v"}), "v"),
    (lambda: "{0.real}".format(4), "4"),
    (lambda: "{!r}".format("x"), "'x'"),
    (lambda: "{{}}".format(), "{}"),
    (lambda: "a}b".format(), "a}b"),
    (lambda: "{} {0} {}".format("a", "b"), "a a b"),
    (lambda: "{0x}".format(7), "7"),
    (lambda: "{!x}".format(5), "5"),
    (lambda: "{!r junk}".format("q"), "'q'"),
    (lambda: "{0.real!r:>4}".format(2), "   2"),
    (lambda: "{:{}}".format(5, 3), err("ValueError", "Invalid format specifier")),
    (lambda: "{0:{1}}".format(fobj, 3), "<{1}>"),
    (lambda: "{0:{{x}}}".format(fobj), "<{{x}}>"),
    (lambda: "".format(1), ""),
    (lambda: "a{".format(), err("ValueError", "Single '{' encountered in format string")),
    (lambda: "{0".format(1), err("ValueError", "Single '{' encountered in format string")),
    (lambda: "{{{".format(), err("ValueError", "Single '{' encountered in format string")),
    (lambda: "{3}".format(1), err("IndexError", "Replacement index out of range for positional args tuple")),
    (lambda: "{} {}".format(1), err("IndexError", "Replacement index out of range for positional args tuple")),
    (lambda: "{0[1}".format([1]), err("ValueError", "Missing ']' in format string")),
    (lambda: "{0[0]x}".format([1]), err("ValueError", "Only '.' or '[' may follow ']' in format field specifier")),
    (lambda: "{nope}".format(a=1), err("KeyError", "nope")),
    (lambda: "{:>4}|{:<4}|{:^5}".format("a", "b", "c"), "   a|b   |  c  "),
])


class Mapping:
    def __getitem__(self, k):
        return k.upper()

    def __str__(self):
        return "M"


cases("percent", [
    (lambda: "%5.1f" % 3.14159, "  3.1"),
    (lambda: "%-5d" % 42, "42   "),
    (lambda: "%05d" % -42, "-0042"),
    (lambda: "%x" % 255, "ff"),
    (lambda: "%.3d" % 5, "005"),
    (lambda: "%5.3d" % 5, "    5"),
    (lambda: "%-.3d" % 5, "005"),
    (lambda: "%c" % 65, "A"),
    (lambda: "%c" % "ab", "ab"),
    (lambda: "%3c|%-3c" % (65, 66), "  A|B  "),
    (lambda: "%x" % 255.9, "ff"),
    (lambda: "%d" % -3.9, "-3"),
    (lambda: "%F|%E" % (float("inf"), float("nan")), "inf|nan"),
    (lambda: "%a" % "\u00e9", "'\u00e9'"),
    (lambda: "%(a)s" % {"a": 1}, "1"),
    (lambda: "%(ab)s-%(a(b)c)s" % Mapping(), "AB-A(B)C"),
    (lambda: "%s|%(k)s" % Mapping(), "M|K"),
    (lambda: "%(a)s %s" % {"a": 1}, "1 {'a': 1}"),
    (lambda: len("%5000000d" % 1), 10000),
    (lambda: len("%*d" % (10 ** 9, 1)), 10000),
    (lambda: len("%.500f" % 1.0), 102),
    (lambda: "%.3s|%.*s" % ("\u00e9t\u00e9!", 2, "\u4e2d\u6587\u5b57"), "\u00e9t\u00e9|\u4e2d\u6587"),
    (lambda: "%s %s" % ("a",), err("TypeError", "not enough arguments for format string")),
    (lambda: "%s" % ("a", "b"), err("TypeError", "not all arguments converted during string formatting")),
    (lambda: "abc" % [], err("TypeError", "not all arguments converted during string formatting")),
    (lambda: "abc" % 5, err("TypeError", "not all arguments converted during string formatting")),
    (lambda: "%(a)s" % (1,), err("TypeError", "format requires a mapping")),
    (lambda: "%*d" % ("x", 1), err("TypeError", "not enough arguments for format string")),
    (lambda: "%.*d" % (1.5, 1), err("TypeError", "not enough arguments for format string")),
    (lambda: "%z" % (1,), err("ValueError", "unsupported format character 'z'")),
    (lambda: "%\u00e9" % (1,), err("ValueError", "unsupported format character '\u00e9'")),
    (lambda: "%" % (), err("ValueError", "incomplete format")),
    (lambda: "%5" % (1,), err("ValueError", "incomplete format")),
    (lambda: "%(a" % {"a": 1}, err("ValueError", "incomplete format")),
    (lambda: "%l" % (1,), err("ValueError", "incomplete format")),
    (lambda: "%d" % "x", err("TypeError", "%d format: a real number is required, not str")),
    (lambda: "%X" % None, err("TypeError", "%X format: a real number is required, not NoneType")),
    (lambda: "%g" % "x", err("TypeError", "must be real number, not str")),
    (lambda: "%d" % float("inf"), err("OverflowError", "cannot convert float infinity to integer")),
    (lambda: "%i" % float("nan"), err("OverflowError", "cannot convert float infinity to integer")),
    (lambda: "%d" % 1e20, err("OverflowError", "integer overflow (values beyond 64 bits are not supported)")),
    (lambda: "%c" % -1, err("OverflowError", "%c arg not in range(0x110000)")),
    (lambda: "%c" % 1.5, err("ValueError", "Unknown format code 'c' for float")),
])

print("failures:", failures)
