# bench: garbage-heavy loop (short-lived objects, a few survivors)


class Node:
    def __init__(self, value, nxt):
        self.value = value
        self.next = nxt


def churn(n):
    keep = [None] * 64
    total = 0
    for i in range(n):
        t = (i, i + 1, i + 2)
        l = [i, t, "x"]
        d = {"a": i, "b": l}
        node = Node(d, keep[i & 63])
        if i % 97 == 0:
            keep[i & 63] = node
        total += len(l) + d["a"] % 3 + t[2] % 5
    depth = 0
    for k in keep:
        x = k
        while x is not None:
            depth += 1
            x = x.next
    return total, depth


def main():
    print("churn", churn(1000000))
    chains = 0
    for rep in range(20):
        head = None
        for i in range(20000):
            head = Node(i, head)
        x = head
        while x is not None:
            chains += x.value & 1
            x = x.next
    print("chains", chains)


main()
