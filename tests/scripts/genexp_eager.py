# cpython: differs - generator expressions run to completion where they are
# written, so their errors and side effects come before the consumer runs.
seen = []


def produce(v):
    seen.append(v)
    if v == 2:
        raise ValueError('third item')
    return v


def consume(items):
    seen.append('consumer started')
    return [i for i in items]


try:
    consume(produce(v) for v in range(5))
except ValueError as e:
    print('failed:', e.args[0], seen)

del seen[:]
g = (produce(v) for v in range(2))
seen.append('after creation')
print(seen, list(g), list(g))
