# bench: dict-heavy counting

SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "qu"]


def make_words(n):
    words = []
    seed = 12345
    for _ in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        k = seed >> 8
        w = SYLLABLES[k % 10] + SYLLABLES[(k // 10) % 10]
        if k % 3 == 0:
            w += SYLLABLES[(k // 100) % 10]
        words.append(w)
    return words


def main():
    words = make_words(500000)
    counts = {}
    for w in words:
        counts[w] = counts.get(w, 0) + 1
    pairs = {}
    prev = words[0]
    for w in words:
        key = (prev, w[0])
        if key in pairs:
            pairs[key] += 1
        else:
            pairs[key] = 1
        prev = w
    by_len = {}
    for w, c in counts.items():
        n = len(w)
        by_len[n] = by_len.get(n, 0) + c
    index = {}
    for i in range(len(words)):
        w = words[i]
        if w not in index:
            index[w] = i
    removed = 0
    for w in list(counts):
        if counts[w] < 100:
            del counts[w]
            removed += 1
    top = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:5]
    print("distinct", len(index), "pairs", len(pairs), "removed", removed)
    print("by_len", sorted(by_len.items()))
    print("top", top)
    total = 0
    for rep in range(100):
        for w in words[:20000]:
            total += index[w] & 7
    print("lookups", total)


main()
