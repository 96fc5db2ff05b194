# cpython: differs - the collector's counters and the step limit are the player's
# flags: --step-limit 3000000
# exit: 1
# gc-stress: skip - millions of turns, each a collection under stress
# Comprehension turns whose item a condition rejects still reach the
# collector and count toward the step limit: a filter that rejects
# everything neither grows the heap without bound nor runs past the limit.
import gc

runs = gc.stats()[2]
print(len([i for i in range(2000000) if i < 0]))
live, allocs, now = gc.stats()
print(now > runs, live < 500000)
print(sum(1 for i in range(1000) if i % 2))
print({k: 1 for k in range(100000) if k < 0} == {})
print(len([i for i in range(1, 2**31) if i < 0]))
print("not reached")
