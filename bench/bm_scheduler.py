# bench: class-based task scheduler: inheritance, properties, super(), a priority queue of tasks, events



class PriorityQueue:
    # A binary min-heap of (key, item) pairs.
    def __init__(self):
        self.heap = []

    def __len__(self):
        return len(self.heap)

    def __bool__(self):
        return len(self.heap) > 0

    def push(self, key, item):
        heap = self.heap
        heap.append((key, item))
        i = len(heap) - 1
        while i > 0:
            parent = (i - 1) // 2
            if heap[i][0] < heap[parent][0]:
                heap[i], heap[parent] = heap[parent], heap[i]
                i = parent
            else:
                break

    def pop(self):
        heap = self.heap
        top = heap[0]
        last = heap.pop()
        if heap:
            heap[0] = last
            i = 0
            n = len(heap)
            while True:
                child = 2 * i + 1
                if child >= n:
                    break
                if child + 1 < n and heap[child + 1][0] < heap[child][0]:
                    child += 1
                if heap[child][0] < heap[i][0]:
                    heap[i], heap[child] = heap[child], heap[i]
                    i = child
                else:
                    break
        return top[1]


class Event:
    __slots__ = ("name", "time", "source", "payload")

    def __init__(self, name, time, source, payload=None):
        self.name = name
        self.time = time
        self.source = source
        self.payload = payload


class EventLog:
    def __init__(self):
        self.counts = {}
        self.listeners = {}
        self.last = None

    def subscribe(self, name, fn):
        self.listeners.setdefault(name, []).append(fn)

    def emit(self, event):
        self.counts[event.name] = self.counts.get(event.name, 0) + 1
        self.last = event
        for fn in self.listeners.get(event.name, ()):
            fn(event)


class Task:
    next_id = 0

    def __init__(self, name, priority, cost):
        Task.next_id += 1
        self.id = Task.next_id
        self.name = name
        self._priority = priority
        self.cost = cost
        self.done = 0
        self.state = "new"
        self.waits = 0

    @property
    def priority(self):
        return self._priority

    @priority.setter
    def priority(self, value):
        self._priority = max(0, min(value, 99))

    @property
    def remaining(self):
        return self.cost - self.done

    @property
    def finished(self):
        return self.done >= self.cost

    def sort_key(self):
        return (self.priority, self.id)

    def __lt__(self, other):
        return self.sort_key() < other.sort_key()

    def step(self, sched, quantum):
        work = min(quantum, self.remaining)
        self.done += work
        return work

    def describe(self):
        return "%s#%d" % (self.name, self.id)


class IOTask(Task):
    def __init__(self, name, priority, cost, latency):
        super().__init__(name, priority, cost)
        self.latency = latency
        self.pending = 0

    def step(self, sched, quantum):
        if self.pending > 0:
            self.pending -= 1
            self.waits += 1
            return 0
        work = super().step(sched, max(1, quantum // 2))
        if not self.finished:
            self.pending = self.latency
            sched.log.emit(Event("io", sched.clock, self, self.latency))
        return work

    def describe(self):
        return "io:" + super().describe()


class BatchTask(Task):
    def __init__(self, name, priority, cost, chunk):
        super().__init__(name, priority, cost)
        self.chunk = chunk
        self.results = []

    def step(self, sched, quantum):
        work = super().step(sched, quantum + self.chunk)
        self.results.append(work * self.id % 97)
        return work

    @property
    def checksum(self):
        return sum(self.results) % 10007


class PeriodicTask(Task):
    def __init__(self, name, priority, period, runs):
        super().__init__(name, priority, runs)
        self.period = period
        self.next_at = 0

    def step(self, sched, quantum):
        if sched.clock < self.next_at:
            self.waits += 1
            return 0
        self.next_at = sched.clock + self.period
        sched.log.emit(Event("tick", sched.clock, self))
        return super().step(sched, 1)


class SpawnerTask(Task):
    def __init__(self, name, priority, cost, every):
        super().__init__(name, priority, cost)
        self.every = every
        self.spawned = 0

    def step(self, sched, quantum):
        work = super().step(sched, quantum)
        if self.done % self.every < work:
            self.spawned += 1
            child = BatchTask("child", self.priority + 1 + self.spawned % 5, 6 + self.spawned % 11, 1)
            sched.submit(child)
        return work


class Worker:
    def __init__(self, name, speed):
        self.name = name
        self.speed = speed
        self.busy = 0
        self.completed = []

    @property
    def load(self):
        return self.busy * 100 // self.speed


class Scheduler:
    def __init__(self, workers, quantum):
        self.workers = workers
        self.quantum = quantum
        self.queue = PriorityQueue()
        self.clock = 0
        self.log = EventLog()
        self.finished = []
        self.log.subscribe("io", self.on_io)
        self.io_waits = 0

    def on_io(self, event):
        self.io_waits += event.payload

    def submit(self, task):
        task.state = "ready"
        self.queue.push((task.priority, task.id), task)
        self.log.emit(Event("submit", self.clock, task))

    def pick_worker(self):
        best = self.workers[0]
        for w in self.workers:
            if w.load < best.load:
                best = w
        return best

    def run(self, limit):
        while self.queue and self.clock < limit:
            self.clock += 1
            batch = []
            for _ in range(len(self.workers)):
                if not self.queue:
                    break
                batch.append(self.queue.pop())
            for task in batch:
                worker = self.pick_worker()
                task.state = "running"
                work = task.step(self, self.quantum * worker.speed)
                worker.busy += work
                if task.finished:
                    task.state = "done"
                    worker.completed.append(task.id)
                    self.finished.append(task)
                    self.log.emit(Event("done", self.clock, task))
                else:
                    if work == 0:
                        task.priority = task.priority + 1
                    elif task.priority > 0 and self.clock % 4 == 0:
                        task.priority = task.priority - 1
                    self.submit(task)
            if self.clock % 50 == 0:
                for w in self.workers:
                    w.busy = w.busy // 2


def make_tasks(n, seed):
    tasks = []
    for i in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        k = seed >> 8
        kind = k % 5
        prio = (k >> 3) % 20
        cost = 5 + (k >> 8) % 40
        if kind == 0:
            tasks.append(IOTask("fetch", prio, cost, 1 + k % 3))
        elif kind == 1:
            tasks.append(BatchTask("batch", prio, cost * 2, 2 + k % 4))
        elif kind == 2:
            tasks.append(PeriodicTask("timer", prio, 3 + k % 7, 4 + k % 6))
        elif kind == 3:
            tasks.append(SpawnerTask("spawn", prio, cost, 7 + k % 5))
        else:
            tasks.append(Task("plain", prio, cost))
    return tasks


def main():
    Task.next_id = 0
    grand = 0
    for rnd in range(3):
        workers = [Worker("w%d" % i, 1 + i % 3) for i in range(4)]
        sched = Scheduler(workers, 2)
        for t in make_tasks(1500, 777 + rnd):
            sched.submit(t)
        sched.run(200000)
        kinds = {}
        for t in sched.finished:
            key = type(t).__name__
            kinds[key] = kinds.get(key, 0) + 1
        batch_sum = sum(t.checksum for t in sched.finished if isinstance(t, BatchTask))
        waits = sum(t.waits for t in sched.finished)
        print("round", rnd, "clock", sched.clock, "finished", len(sched.finished),
              "left", len(sched.queue))
        print("  kinds", sorted(kinds.items()))
        print("  events", sorted(sched.log.counts.items()), "io waits", sched.io_waits)
        print("  workers", [(w.name, len(w.completed), w.load) for w in workers])
        print("  batch", batch_sum, "waits", waits, "last", sched.finished[-1].describe())
        grand += sched.clock + batch_sum
    print("total", grand)


main()
