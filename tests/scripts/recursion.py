# cpython: differs - script calls nest at most 400 deep (the module body is
# one more frame), and the limit raises RecursionError "maximum recursion
# depth exceeded".


def depth(n):
    if n == 1:
        return 1
    return 1 + depth(n - 1)


print('400 frames:', depth(400))
try:
    depth(401)
except RecursionError as e:
    print('401 frames:', type(e).__name__, e.args[0])
print('recovered:', depth(400))


def unbounded(n):
    return unbounded(n + 1)


try:
    unbounded(0)
except RecursionError as e:
    print('unbounded:', e.args[0])


class Tree:
    def __init__(self, n):
        self.child = Tree(n - 1) if n else None

    def size(self):
        return 1 + (self.child.size() if self.child else 0)


print('constructor recursion:', Tree(150).size())
try:
    Tree(1000)
except RecursionError as e:
    print('constructor limit:', e.args[0])


def through_native(n):
    if n == 0:
        return 0
    return sorted([n, n], key=lambda x: through_native(x - 1))[0]


try:
    through_native(1000)
except RecursionError as e:
    print('through natives:', e.args[0])
print('after all:', depth(400))
