# bench: int-keyed dicts as game code makes them (packed grid coordinates, memo tables probed with absent keys)


def grid(n):
    cells = {}
    for x in range(n):
        for y in range(n):
            cells[(x << 32) | y] = x ^ y
    total = 0
    for x in range(n):
        for y in range(n):
            total += cells.get((x << 32) | y, 0) + cells.get((y << 32) | (x + n), 0)
    return total


def collatz(limit):
    memo = {1: 0}
    best = 0
    for i in range(2, limit):
        x, path = i, []
        while x not in memo:
            path.append(x)
            x = x // 2 if x % 2 == 0 else 3 * x + 1
        s = memo[x]
        while path:
            s += 1
            memo[path.pop()] = s
        if s > best:
            best = s
    return best


def main():
    print("grid", grid(300))
    print("collatz", collatz(150000))


main()
