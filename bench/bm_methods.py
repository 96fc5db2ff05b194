# bench: method calls with attribute reads and writes


class Account:
    def __init__(self, owner, balance):
        self.owner = owner
        self.balance = balance
        self.history = 0

    def deposit(self, amount):
        self.balance = self.balance + amount
        self.history += 1
        return self.balance

    def withdraw(self, amount):
        if amount > self.balance:
            return False
        self.balance -= amount
        self.history += 1
        return True

    def value(self):
        return self.balance


class Savings(Account):
    def __init__(self, owner, balance, rate):
        Account.__init__(self, owner, balance)
        self.rate = rate

    def accrue(self):
        self.deposit(self.balance * self.rate // 1000)


class Counter:
    def __init__(self):
        self.n = 0
        self.step = 1

    def tick(self):
        self.n += self.step

    def get(self):
        return self.n


class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, other):
        return Point(self.x + other.x, self.y + other.y)

    def dot(self, other):
        return self.x * other.x + self.y * other.y


def main():
    accounts = []
    for i in range(100):
        if i % 3 == 0:
            accounts.append(Savings("s" + str(i), 1000 + i, 5))
        else:
            accounts.append(Account("a" + str(i), 500 + i))
    failed = 0
    for turn in range(7000):
        for a in accounts:
            a.deposit(turn % 17)
            if not a.withdraw(turn % 23 + 3):
                failed += 1
        if turn % 100 == 0:
            for a in accounts:
                if isinstance(a, Savings):
                    a.accrue()
    total = 0
    moves = 0
    for a in accounts:
        total += a.value()
        moves += a.history
    print("accounts", total, moves, failed)

    c = Counter()
    for i in range(1200000):
        c.tick()
    print("counter", c.get())

    p = Point(0, 0)
    step = Point(1, 2)
    acc = 0
    for i in range(700000):
        p = p.add(step)
        acc += p.dot(step) % 7
    print("points", p.x, p.y, acc)


main()
