# bench: code-point indexing of long non-ASCII strings (sequential, backward, strided, slices)
# Walking a long non-ASCII string index by index costs about one code point
# of scanning per step thanks to the offset cache.


def walk(s):
    n = len(s)
    acc = 0
    i = 0
    while i < n:
        if s[i] == "\u4e2d":
            acc += 1
        i += 1
    j = n - 1
    while j >= 0:
        if s[j] == "a":
            acc += 2
        j -= 1
    k = 0
    while k < n:
        acc += len(s[k:k + 3])
        k += 7
    return acc


def main():
    base = "a\u00e9\u4e2d\U0001F600b" * 40000  # 200000 code points, 2-4 bytes most of them
    other = "x\u00e9" * 50000
    total = 0
    for rep in range(20):
        total += walk(base)
        # Two strings walked in turns share the cache without evicting each other.
        n = len(other)
        for i in range(0, n, 3):
            if base[i] == other[i]:
                total += 1
    print("walk", total)
    print("slices", base[::997][:10], base[-5:], base[100000:100005], len(base[::-3]))
    print("ascii", len(("abc" * 100000)[::2]), ("abc" * 100000)[299999])


main()
