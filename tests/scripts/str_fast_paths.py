# cpython: same
# Edges of the quick routes through string code: searching by one needle byte
# with its fall-back on repetitive text, word-at-a-time case mapping and
# line splitting at every offset within eight bytes, one-byte replacement,
# walks over long non-ASCII strings in small steps either way, and str() of
# numbers. Each result is checked against a plain loop written here.


def naive_find(h, n, start=0):
    for i in range(start, len(h) - len(n) + 1):
        if h[i:i + len(n)] == n:
            return i
    return -1


def naive_rfind(h, n):
    for i in range(len(h) - len(n), -1, -1):
        if h[i:i + len(n)] == n:
            return i
    return -1


def naive_count(h, n):
    c, i = 0, 0
    while True:
        j = naive_find(h, n, i)
        if j < 0:
            return c
        c += 1
        i = j + len(n)


print("-- find / rfind / count against a plain scan")
bad = 0
cases = 0
hays = [
    "a" * 300 + "b",
    "b" + "a" * 300,
    "ab" * 150 + "abb",
    "x" * 200 + "aab" + "a" * 100 + "aab",
    "aaab" * 80 + "aaaa",
    ("\u00e9t\u00e9 " * 60) + "fin\u00e9",
]
needles = ["ab", "ba", "aab", "aaab", "a" * 40 + "b", "b" + "a" * 40, "aa", "abb",
           "a" * 20 + "c", "c", "\u00e9 ", " \u00e9t", "t\u00e9 \u00e9", "fin\u00e9",
           "\u00e9\u00e9"]
for h in hays:
    for n in needles:
        cases += 1
        got = (h.find(n), h.rfind(n), h.count(n))
        want = (naive_find(h, n), naive_rfind(h, n), naive_count(h, n))
        if got != want:
            bad += 1
            print("mismatch", len(h), len(n), got, want)
# Failing candidates right before a match that holds the needle byte searched
# for: whichever candidate hands over to the general search, the match
# must still be found.
tricky = ["ab" + "a" * 40 + "b", "b" + "a" * 40 + "ba", "bb" + "a" * 40 + "ba", "ab" + "a" * 40 + "bb"]
for pad in range(0, 60):
    for t in tricky:
        h1 = "x" * 42 + "b" * pad + t + "x"
        h2 = "x" + t + "b" * pad + "x" * 42
        for h, n in ((h1, t), (h2, t)):
            cases += 1
            got = (h.find(n), h.rfind(n), h.count(n))
            want = (naive_find(h, n), naive_rfind(h, n), naive_count(h, n))
            if got != want:
                bad += 1
                print("mismatch", pad, len(h), got, want)
print(cases, "cases,", bad, "mismatches")

print("-- replace and split by a short needle: dense candidates, many matches, every tail length")
words = "beta zeta eta theta delta " * 2
for cut in range(0, 12):
    row = []
    for h in (words[:len(words) - cut], words[:cut], "eta" * (22 + cut), "e\u00e9ta" * cut + "eta"):
        for n, r, limit in (("eta", "ETA", -1), ("ta ", "", -1), ("eta", "\u00e9", 20), ("ee", "x", -1)):
            out = h.replace(n, r, limit)
            parts = h.split(n)
            row.append((h.count(n), len(out), out[-9:], len(parts), parts[-1][-5:]))
    print(cut, row)
print(len(("eta" * 100).replace("eta", "ab")), ("eta" * 100).replace("eta", "ab")[-7:])

print("-- matches right at either end, after many failing candidates")
for k in (3, 70, 300):
    h = "a" * k + "b" + "a" * k
    print(k, h.find("a" * k + "b"), h.rfind("b" + "a" * k), h.find("b" + "a" * k),
          h.rfind("a" * k + "b"), h.find("a" * (k + 1)), h.count("a" * (k // 2)))
    print(h.partition("ab")[0] == "a" * (k - 1), len(h.rpartition("ba")[2]), h.index("ba"),
          h.split("ab")[1] == "a" * k, len(h.rsplit("a" * k, 1)))

print("-- case mapping around the letter ranges at every offset")
edge = "@AZ[`az{"
for off in range(10):
    s = "-" * off + edge + "Mixed Case ok" + edge
    t = s + "\u00e9\u00c9\u00df x"
    ok = True
    for u in (s, t):
        low = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in u if ord(c) < 128)
        if "".join(c for c in u.lower() if ord(c) < 128) != low:
            ok = False
    print(off, ok, s.upper(), s.swapcase(), t.upper()[-7:], t.lower()[-6:], len(t.upper()))
    w = "x\u00e9" * off + "ab cD,eF'gh ijkLMNop_qr9st" + "\u00c9" + s
    print(" ", s.title(), w.title(), w.capitalize(), t.replace("\u00df", "").swapcase())
print("\u00df\u00dfa".upper(), "a\u00df".title(), "\u00e9\u00dfA".capitalize(),
      "\u00e9A1b".swapcase())
print("ABC".isupper(), "AB\u00c9".isupper(), "Ab".isupper(), "1".isupper(), "ab\u00df".islower(),
      "a1!".islower(), "".islower(), "A1".islower(), "\u00e9t\u00e9".isalpha(), "ab1".isalpha(),
      "ab[".isalpha(), "@".isalpha(), "\u00d7".isalpha())

print("-- splitlines with every line ending at every offset")
for off in range(10):
    for end in ("\n", "\r", "\r\n", "\n\r"):
        s = ("x" * off + end) * 3 + "tail" + end + "x" * off
        got = s.splitlines()
        want = []
        cur = ""
        i = 0
        while i < len(s):
            c = s[i]
            if c == "\r" or c == "\n":
                want.append(cur)
                cur = ""
                if c == "\r" and i + 1 < len(s) and s[i + 1] == "\n":
                    i += 1
            else:
                cur += c
            i += 1
        if cur:
            want.append(cur)
        if got != want or s.splitlines(True)[0] != "x" * off + end[:2 if end == "\r\n" else 1]:
            print("mismatch", off, repr(end), got, want)
print("splitlines done")

print("-- one byte for another")
for s in ("", "a", "|", "a|b||c|", "\u00e9|\u00e9", "||||||||||"):
    r = s.replace("|", ";")
    print(repr(r), len(r), r.count(";"), s.replace("|", ";", 2), s.replace("x", "y") == s)
print("\u00e9a\u00e9".replace("a", "\u00e9"), len("\u00e9a\u00e9".replace("a", "\u00e9")))

print("-- walks over long non-ASCII strings")
base = "a\u00e9\u4e2d\U0001F600b" * 30
other = "x\u00e9" * 100
chars = list(base)
ochars = list(other)
n = len(base)
bad = 0
for step in (1, 2, 3, 5, 8, 9, 13):
    i = 0
    while i < n:
        if base[i] != chars[i] or other[i % len(other)] != ochars[i % len(other)]:
            bad += 1
        i += step
    j = n - 1
    while j >= 0:
        if base[j] != chars[j] or base[-1 - j] != chars[n - 1 - j]:
            bad += 1
        j -= step
    for k in range(0, n, step):
        if base[k:k + step] != "".join(chars[k:k + step]):
            bad += 1
print("walk mismatches", bad, base[n - 1], base[1], base[2] == "\u4e2d", len(base[3]),
      base[-2] == "\U0001F600")
try:
    base[n]
except IndexError as e:
    print("IndexError", e)

print("-- str and repr of numbers")
for v in (0, 7, -7, 10, 99, 100, 2 ** 31, -9223372036854775807 - 1, 9223372036854775807,
          1.5, -0.0, 1e16, 1e-7, 0.1, 2.5e300, float("inf"), float("-inf"), float("nan"),
          True, False):
    print(str(v), repr(v), len(str(v)), str(v) + "|", "%s" % v)
