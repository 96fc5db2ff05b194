# cpython: differs - with a step limit, the first counted step beyond it
# fails with "script took too long"; every later step fails too, and only
# the first failure is reported with a STEP LIMIT line.
# flags: --step-limit 60
# exit: 1
print('start')
n = 0
try:
    while True:
        n += 1
except RuntimeError:
    print('never printed: the handler is a step too')
