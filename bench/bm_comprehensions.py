# bench: comprehensions with sorting by key


def records(n):
    out = []
    seed = 42
    for i in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        out.append((i, seed % 1000, (seed >> 10) % 97, seed % 7 == 0))
    return out


def main():
    recs = records(60000)
    total = 0
    for rep in range(7):
        evens = [r for r in recs if r[1] % 2 == 0]
        scores = [r[1] * 3 + r[2] for r in evens]
        by_group = {}
        for r in recs:
            by_group.setdefault(r[2], []).append(r[1])
        sums = {g: sum(v) for g, v in by_group.items()}
        flagged = {r[1] for r in recs if r[3]}
        ranked = sorted(recs, key=lambda r: (r[2], -r[1], r[0]))
        best = sorted(sums.items(), key=lambda kv: kv[1], reverse=True)[:3]
        grid = [[x * y for x in range(30)] for y in range(30)]
        diag = [row[i] for i, row in enumerate(grid)]
        pairs = [(a, b) for a in range(60) for b in range(a) if (a + b) % 11 == 0]
        total += len(evens) + sum(scores) % 1000 + len(flagged) + ranked[0][0] + sum(diag) + len(pairs)
    print("total", total)
    print("best", best)
    print("ranked", ranked[:3], ranked[-1])
    print("sorted_scores", sorted(scores)[:5], max(scores), min(scores))


main()
