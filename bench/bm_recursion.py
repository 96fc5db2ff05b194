# bench: recursive calls (fib, tak, a recursive tree walk)


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def tak(x, y, z):
    if y >= x:
        return z
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))


def make_tree(depth):
    if depth == 0:
        return None
    return (make_tree(depth - 1), depth, make_tree(depth - 1))


def tree_sum(node):
    if node is None:
        return 0
    left, value, right = node
    return tree_sum(left) + value + tree_sum(right)


def main():
    print("fib", fib(32))
    print("tak", tak(22, 16, 8), tak(20, 14, 7))
    total = 0
    for depth in range(12, 19):
        total += tree_sum(make_tree(depth))
    print("tree", total)


main()
