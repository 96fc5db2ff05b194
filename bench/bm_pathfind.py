# bench: grid path finding: BFS and A* over tuple coordinates, a heap of tuples, flood fill, line of sight

WALL = "#"


def make_map(width, height, seed):
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            seed = (seed * 1103515245 + 12345) % 2147483648
            edge = x == 0 or y == 0 or x == width - 1 or y == height - 1
            row.append(WALL if edge or (seed >> 16) % 100 < 22 else ".")
        rows.append(row)
    rows[1][1] = "."
    rows[height - 2][width - 2] = "."
    return rows


def neighbours(grid, pos):
    x, y = pos
    out = []
    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
        nx, ny = x + dx, y + dy
        if grid[ny][nx] != WALL:
            out.append((nx, ny))
    return out


def bfs(grid, start, goal):
    came = {start: None}
    frontier = [start]
    head = 0
    while head < len(frontier):
        cur = frontier[head]
        head += 1
        if cur == goal:
            break
        for nxt in neighbours(grid, cur):
            if nxt not in came:
                came[nxt] = cur
                frontier.append(nxt)
    return came


def heap_push(heap, item):
    heap.append(item)
    i = len(heap) - 1
    while i > 0:
        p = (i - 1) >> 1
        if heap[i] < heap[p]:
            heap[i], heap[p] = heap[p], heap[i]
            i = p
        else:
            break


def heap_pop(heap):
    top = heap[0]
    last = heap.pop()
    if heap:
        heap[0] = last
        i = 0
        n = len(heap)
        while True:
            c = 2 * i + 1
            if c >= n:
                break
            if c + 1 < n and heap[c + 1] < heap[c]:
                c += 1
            if heap[c] < heap[i]:
                heap[i], heap[c] = heap[c], heap[i]
                i = c
            else:
                break
    return top


def astar(grid, start, goal, cost_of):
    gx, gy = goal
    heap = [(abs(start[0] - gx) + abs(start[1] - gy), 0, start)]
    best = {start: 0}
    came = {start: None}
    while heap:
        f, g, cur = heap_pop(heap)
        if cur == goal:
            return g, came
        if g > best.get(cur, 1 << 60):
            continue
        for nxt in neighbours(grid, cur):
            ng = g + cost_of(nxt)
            if ng < best.get(nxt, 1 << 60):
                best[nxt] = ng
                came[nxt] = cur
                heap_push(heap, (ng + abs(nxt[0] - gx) + abs(nxt[1] - gy), ng, nxt))
    return None, came


def path_to(came, goal):
    if goal not in came:
        return []
    path = []
    cur = goal
    while cur is not None:
        path.append(cur)
        cur = came[cur]
    path.reverse()
    return path


def regions(grid):
    label = {}
    sizes = []
    for y, row in enumerate(grid):
        for x, ch in enumerate(row):
            if ch == WALL or (x, y) in label:
                continue
            n = len(sizes)
            stack = [(x, y)]
            label[(x, y)] = n
            count = 0
            while stack:
                p = stack.pop()
                count += 1
                for q in neighbours(grid, p):
                    if q not in label:
                        label[q] = n
                        stack.append(q)
            sizes.append(count)
    return label, sizes


def line_of_sight(grid, a, b):
    (x0, y0), (x1, y1) = a, b
    dx, dy = abs(x1 - x0), -abs(y1 - y0)
    sx = 1 if x0 < x1 else -1
    sy = 1 if y0 < y1 else -1
    err = dx + dy
    while True:
        if grid[y0][x0] == WALL:
            return False
        if (x0, y0) == (x1, y1):
            return True
        e2 = 2 * err
        if e2 >= dy:
            err += dy
            x0 += sx
        if e2 <= dx:
            err += dx
            y0 += sy


def main():
    total = 0
    for m in range(3):
        w, h = 90, 60
        grid = make_map(w, h, 31 + m)
        start, goal = (1, 1), (w - 2, h - 2)
        label, sizes = regions(grid)
        big = max(range(len(sizes)), key=lambda i: (sizes[i], -i))
        cells = sorted(p for p, n in label.items() if n == big)
        goal = cells[-1]
        start = cells[0]
        came = bfs(grid, start, goal)
        bpath = path_to(came, goal)
        weight = {}
        for p in cells:
            weight[p] = 1 + (p[0] * 7 + p[1] * 13) % 5
        cost, came2 = astar(grid, start, goal, lambda p: weight[p])
        apath = path_to(came2, goal)
        plain, _ = astar(grid, start, goal, lambda p: 1)
        seen = 0
        for i in range(0, len(cells), 3):
            for j in range(i % 41, len(cells), 97):
                if line_of_sight(grid, cells[i], cells[j]):
                    seen += 1
        trips = 0
        for k in range(0, len(cells), len(cells) // 12):
            c, _ = astar(grid, cells[k], goal, lambda p: weight[p])
            trips += c
        print("map", m, "regions", len(sizes), "largest", sizes[big], "bfs", len(bpath),
              "astar", cost, len(apath), "plain", plain, "sight", seen, "trips", trips)
        print("  path", apath[:4], apath[-2:])
        total += cost + seen + trips
    print("total", total)


main()
