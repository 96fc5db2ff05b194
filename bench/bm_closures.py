# bench: closures and lambdas


def make_counter(start):
    count = start

    def inc(step):
        nonlocal count
        count += step
        return count
    return inc


def make_adder(n):
    return lambda x: x + n


def compose(f, g):
    return lambda x: f(g(x))


def memo(fn):
    cache = {}

    def wrapper(n):
        if n in cache:
            return cache[n]
        v = fn(n)
        cache[n] = v
        return v
    return wrapper


def main():
    counters = [make_counter(i) for i in range(10)]
    total = 0
    for i in range(600000):
        total += counters[i % 10](i % 5)
    print("counters", total)

    adders = [make_adder(i) for i in range(20)]
    pipeline = adders[0]
    for a in adders[1:]:
        pipeline = compose(pipeline, a)
    s = 0
    for i in range(200000):
        s += pipeline(i)
    print("pipeline", s)

    data = list(range(300000))
    sq = list(map(lambda x: x * x % 1000, data))
    odd = list(filter(lambda x: x & 1, sq))
    keyed = sorted(data[:200000], key=lambda x: (x * 7919) % 10007)
    print("map_filter", sum(sq), len(odd), keyed[:3])

    @memo
    def path_count(n):
        if n < 3:
            return 1
        return path_count(n - 1) + path_count(n - 2) + path_count(n - 3)
    print("memo", path_count(60) % 1000000007)

    acc = 0
    fns = [lambda x, k=k: x * k + 1 for k in range(8)]
    for i in range(450000):
        acc += fns[i & 7](i) % 13
    print("defaults", acc)


main()
