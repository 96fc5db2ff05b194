# bench: integer loops (sieve, Collatz, gcd, digit sums)


def sieve(limit):
    flags = [True] * (limit + 1)
    flags[0] = flags[1] = False
    i = 2
    while i * i <= limit:
        if flags[i]:
            j = i * i
            while j <= limit:
                flags[j] = False
                j += i
        i += 1
    count = 0
    for f in flags:
        if f:
            count += 1
    return count


def collatz_longest(limit):
    best = 0
    best_n = 0
    n = 1
    while n < limit:
        x = n
        steps = 0
        while x != 1:
            if x & 1:
                x = 3 * x + 1
            else:
                x >>= 1
            steps += 1
        if steps > best:
            best = steps
            best_n = n
        n += 1
    return best_n, best


def gcd(a, b):
    while b:
        a, b = b, a % b
    return a


def main():
    print("primes", sieve(1000000))
    print("collatz", collatz_longest(50000))
    g = 0
    for i in range(1, 40000):
        g += gcd(i * 7919, 104729 + i)
    print("gcd", g)
    s = 0
    for i in range(350000):
        x = i
        while x:
            s += x % 10
            x //= 10
    print("digits", s)


main()
