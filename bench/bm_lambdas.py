# bench: closures and lambdas: key functions, map/filter, factories, decorators, nonlocal state



def reduce(fn, seq, initial):
    acc = initial
    for x in seq:
        acc = fn(acc, x)
    return acc


class Item:
    def __init__(self, name, price, weight, tags):
        self.name = name
        self.price = price
        self.weight = weight
        self.tags = tags

    def __repr__(self):
        return "Item(%s)" % self.name


def make_items(n):
    seed = 42
    items = []
    tags = ["red", "blue", "heavy", "light", "rare", "old"]
    for i in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        price = seed % 1000 + 1
        weight = (seed >> 10) % 50 + 1
        t = [tags[j] for j in range(6) if (seed >> (j + 3)) & 1]
        items.append(Item("item%d" % i, price, weight, t))
    return items


# Decorators with state kept in closures.
def counted(fn):
    calls = 0

    def wrapper(*args, **kwargs):
        nonlocal calls
        calls += 1
        return fn(*args, **kwargs)

    def get_calls():
        return calls
    wrapper.calls = get_calls
    return wrapper


def memoize(fn):
    cache = {}

    def wrapper(*args):
        if args in cache:
            return cache[args]
        r = fn(*args)
        cache[args] = r
        return r
    wrapper.cache = cache
    return wrapper


def clamp_result(lo, hi):
    def deco(fn):
        def wrapper(*args):
            return max(lo, min(hi, fn(*args)))
        return wrapper
    return deco


@counted
def score(item, bonus=0):
    return item.price * 3 - item.weight * 7 + bonus * len(item.tags)


@clamp_result(0, 100)
def discount(item):
    return item.price // 10 - item.weight


@memoize
def ways(n, k):
    if n == 0:
        return 1
    if n < 0 or k == 0:
        return 0
    return ways(n - k, k) + ways(n, k - 1)


# Function factories.
def make_filter(tag=None, max_price=None, min_weight=None):
    tests = []
    if tag is not None:
        tests.append(lambda it: tag in it.tags)
    if max_price is not None:
        tests.append(lambda it: it.price <= max_price)
    if min_weight is not None:
        tests.append(lambda it: it.weight >= min_weight)
    return lambda it: all(t(it) for t in tests)


def make_accumulator():
    total = 0
    count = 0

    def add(x):
        nonlocal total, count
        total += x
        count += 1
        return total

    def mean():
        return total // count if count else 0
    return add, mean


def pipeline(*fns):
    def run(x):
        for f in fns:
            x = f(x)
        return x
    return run


def compose(*fns):
    return reduce(lambda f, g: lambda x: g(f(x)), fns, lambda x: x)


def event_bus():
    handlers = {}

    def on(name):
        def register(fn):
            handlers.setdefault(name, []).append(fn)
            return fn
        return register

    def emit(name, *args):
        return [h(*args) for h in handlers.get(name, [])]
    return on, emit


def main():
    items = make_items(9000)

    # sorted/min/max with key lambdas
    check = 0
    for rnd in range(10):
        by_price = sorted(items, key=lambda it: (it.price, it.name))
        by_ratio = sorted(items, key=lambda it: (-(it.price * 100 // it.weight), it.name))
        by_tags = sorted(items, key=lambda it: (len(it.tags), -it.weight, it.name), reverse=True)
        cheapest = min(items, key=lambda it: (it.price, it.weight))
        heaviest = max(items, key=lambda it: (it.weight, -it.price))
        check += by_price[rnd].price + by_ratio[rnd].weight + by_tags[rnd].price
        check += cheapest.price + heaviest.weight
    print("sorting", check, by_price[:2], by_ratio[:2], by_tags[:2])

    # map/filter with lambdas, and factories of predicates
    filters = [make_filter("red"), make_filter("rare", 500), make_filter(None, 300, 20),
               make_filter("old", 800, 10), make_filter()]
    sel = [len(list(filter(f, items))) for f in filters for _ in range(4)]
    prices = list(map(lambda it: it.price, items))
    doubled = list(map(lambda p, w: p * 2 + w, prices, map(lambda it: it.weight, items)))
    evens = list(filter(lambda x: x % 2 == 0, doubled))
    print("filters", sel[::4], sum(doubled), len(evens))

    # decorators
    total = 0
    for it in items:
        total += score(it) + score(it, bonus=5) + discount(it)
    print("decorated", total, score.calls())
    print("memo", ways(120, 40), len(ways.cache), ways.__name__ == "wrapper")

    # nonlocal accumulators and pipelines of closures
    add, mean = make_accumulator()
    step = pipeline(lambda x: x * 3, lambda x: x + 7, lambda x: x % 1009, lambda x: x ^ 0x55)
    comp = compose(lambda x: x + 1, lambda x: x * 2, lambda x: x - 3)
    for it in items:
        for k in range(5):
            add(step(it.price + k) + comp(it.weight))
    print("accumulate", add(0), mean())

    # an event bus of registered closures
    on, emit = event_bus()
    log = []
    totals = {"gold": 0, "hits": 0}

    @on("loot")
    def take_gold(amount):
        totals["gold"] += amount
        return amount

    @on("loot")
    def note(amount):
        log.append(amount % 7)
        return len(log)

    @on("hit")
    def hit(damage, crit=False):
        totals["hits"] += damage * (2 if crit else 1)
        return totals["hits"]

    for i, it in enumerate(items * 4):
        emit("loot", it.price % 50)
        if i % 3 == 0:
            emit("hit", it.weight, i % 9 == 0)
        emit("miss")
    print("events", totals["gold"], totals["hits"], len(log), sum(log))

    # grouping with a key function, then reduce
    groups = {}
    keyf = lambda it: (len(it.tags), it.price // 250)
    for it in items:
        groups.setdefault(keyf(it), []).append(it)
    summary = sorted(((k, reduce(lambda a, it: a + it.weight, g, 0)) for k, g in groups.items()),
                     key=lambda kv: kv[0])
    print("groups", summary[:6])


main()
