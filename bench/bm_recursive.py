# bench: recursion of several shapes: trees, backtracking, memoised recursion, mutual recursion, a parser


class Node:
    def __init__(self, key, left=None, right=None):
        self.key = key
        self.left = left
        self.right = right


def insert(node, key):
    if node is None:
        return Node(key)
    if key < node.key:
        node.left = insert(node.left, key)
    elif key > node.key:
        node.right = insert(node.right, key)
    return node


def height(node):
    if node is None:
        return 0
    return 1 + max(height(node.left), height(node.right))


def inorder(node, out):
    if node is not None:
        inorder(node.left, out)
        out.append(node.key)
        inorder(node.right, out)
    return out


def count_range(node, lo, hi):
    if node is None:
        return 0
    if node.key < lo:
        return count_range(node.right, lo, hi)
    if node.key > hi:
        return count_range(node.left, lo, hi)
    return 1 + count_range(node.left, lo, hi) + count_range(node.right, lo, hi)


def build_balanced(keys, lo, hi):
    if lo > hi:
        return None
    mid = (lo + hi) // 2
    return Node(keys[mid], build_balanced(keys, lo, mid - 1), build_balanced(keys, mid + 1, hi))


# A scene graph as nested dicts and lists, walked recursively.
def make_scene(depth, breadth, name):
    node = {"name": name, "x": depth * 3, "y": breadth, "children": []}
    if depth > 0:
        for i in range(breadth):
            node["children"].append(make_scene(depth - 1, breadth, name + "." + str(i)))
    return node


def flatten(node, ox, oy, out):
    x = ox + node["x"]
    y = oy + node["y"]
    out.append((node["name"], x, y))
    for child in node["children"]:
        flatten(child, x, y, out)
    return out


def permutations(items):
    if len(items) <= 1:
        return [items[:]]
    result = []
    for i in range(len(items)):
        rest = items[:i] + items[i + 1:]
        for p in permutations(rest):
            result.append([items[i]] + p)
    return result


def queens(n, row, cols, diag1, diag2):
    if row == n:
        return 1
    total = 0
    for c in range(n):
        if c in cols or (row + c) in diag1 or (row - c) in diag2:
            continue
        cols[c] = True
        diag1[row + c] = True
        diag2[row - c] = True
        total += queens(n, row + 1, cols, diag1, diag2)
        del cols[c]
        del diag1[row + c]
        del diag2[row - c]
    return total


def subset_sums(values, i, target, chosen, found):
    if target == 0:
        found.append(tuple(chosen))
        return
    if i == len(values) or target < 0:
        return
    chosen.append(values[i])
    subset_sums(values, i + 1, target - values[i], chosen, found)
    chosen.pop()
    subset_sums(values, i + 1, target, chosen, found)


def edit_distance(a, b, i, j, memo):
    key = (i, j)
    if key in memo:
        return memo[key]
    if i == len(a):
        r = len(b) - j
    elif j == len(b):
        r = len(a) - i
    elif a[i] == b[j]:
        r = edit_distance(a, b, i + 1, j + 1, memo)
    else:
        r = 1 + min(edit_distance(a, b, i + 1, j, memo),
                    edit_distance(a, b, i, j + 1, memo),
                    edit_distance(a, b, i + 1, j + 1, memo))
    memo[key] = r
    return r


def partitions(n, largest, memo):
    if n == 0:
        return 1
    key = (n, largest)
    if key in memo:
        return memo[key]
    total = 0
    for k in range(min(n, largest), 0, -1):
        total += partitions(n - k, k, memo)
    memo[key] = total
    return total


def is_even(n):
    return True if n == 0 else is_odd(n - 1)


def is_odd(n):
    return False if n == 0 else is_even(n - 1)


# A recursive-descent parser and evaluator: expr, term and factor call each other.
def tokenize(text):
    tokens = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch.isdigit():
            j = i
            while j < len(text) and text[j].isdigit():
                j += 1
            tokens.append(int(text[i:j]))
            i = j
        elif ch in "+-*/()%":
            tokens.append(ch)
            i += 1
        else:
            i += 1
    return tokens


def parse_expr(tokens, pos):
    value, pos = parse_term(tokens, pos)
    while pos < len(tokens) and tokens[pos] in ("+", "-"):
        op = tokens[pos]
        rhs, pos = parse_term(tokens, pos + 1)
        value = value + rhs if op == "+" else value - rhs
    return value, pos


def parse_term(tokens, pos):
    value, pos = parse_factor(tokens, pos)
    while pos < len(tokens) and tokens[pos] in ("*", "/", "%"):
        op = tokens[pos]
        rhs, pos = parse_factor(tokens, pos + 1)
        if op == "*":
            value = value * rhs % 1000003
        elif rhs != 0:
            value = value // rhs if op == "/" else value % rhs
    return value, pos


def parse_factor(tokens, pos):
    tok = tokens[pos]
    if tok == "(":
        value, pos = parse_expr(tokens, pos + 1)
        return value, pos + 1
    if tok == "-":
        value, pos = parse_factor(tokens, pos + 1)
        return -value, pos
    return tok, pos + 1


def make_expr(depth, seed):
    seed = (seed * 1103515245 + 12345) % 2147483648
    if depth == 0 or seed % 7 == 0:
        return str(seed % 100), seed
    left, seed = make_expr(depth - 1, seed)
    right, seed = make_expr(depth - 1, seed)
    op = "+-*%"[seed % 4]
    return "(" + left + " " + op + " " + right + ")", seed


def main():
    seed = 99
    root = None
    keys = []
    for i in range(20000):
        seed = (seed * 1103515245 + 12345) % 2147483648
        keys.append(seed % 100000)
        root = insert(root, keys[-1])
    ordered = inorder(root, [])
    print("bst", len(ordered), height(root), count_range(root, 20000, 60000), ordered[:3])
    bal = build_balanced(ordered, 0, len(ordered) - 1)
    print("balanced", height(bal), count_range(bal, 20000, 60000))

    scene = make_scene(7, 4, "root")
    flat = flatten(scene, 0, 0, [])
    print("scene", len(flat), flat[-1], sum(x + y for _, x, y in flat))

    perms = permutations([1, 2, 3, 4, 5, 6, 7, 8])
    print("perms", len(perms), perms[10000], sum(p[0] * p[-1] for p in perms))
    print("queens", queens(9, 0, {}, {}, {}))
    found = []
    subset_sums([3, 34, 4, 12, 5, 2, 7, 19, 23, 8, 11, 16, 1, 9, 13, 6], 0, 40, [], found)
    print("subsets", len(found), found[0], found[-1])

    words = ["kitten", "sitting", "saturday", "sunday", "lantern", "pattern", "harbour", "barbour"]
    dists = []
    for a in words:
        for b in words:
            dists.append(edit_distance(a * 3, b * 3, 0, 0, {}))
    print("edit", sum(dists), dists[:8])
    memo = {}
    print("partitions", partitions(90, 90, memo), len(memo))
    print("parity", sum(1 for n in range(0, 300, 3) if is_even(n)))

    total = 0
    for k in range(600):
        text, _ = make_expr(7, k)
        value, _ = parse_expr(tokenize(text), 0)
        total += value % 1000003
    print("expr", total)


main()
