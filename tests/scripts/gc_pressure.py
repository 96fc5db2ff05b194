# cpython: same
# Objects that live only in evaluator frames, argument arrays and slot
# arrays survive collections at loop safepoints (run with --gc-stress).


def churn(n):
    junk = []
    i = 0
    while i < n:
        junk.append([i, str(i), (i,)])
        i += 1
    return len(junk)


def many_args(*args, **kw):
    churn(50)
    return sum(args), sorted(kw.items())


values = [1] * 30
print(many_args(*values, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, key=[1, 2]))


def big_frame():
    v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = v8 = v9 = v10 = v11 = v12 = v13 = v14 = v15 = v16 = v17 = v18 = v19 = v20 = v21 = v22 = v23 = v24 = v25 = v26 = v27 = v28 = v29 = v30 = v31 = v32 = v33 = v34 = v35 = v36 = v37 = v38 = v39 = v40 = v41 = v42 = v43 = v44 = v45 = v46 = v47 = v48 = v49 = None
    v0 = [str(i) for i in range(5)]
    v49 = {'k': list(range(3))}
    churn(100)
    return v0, v49


print(big_frame())
rows = [tuple(range(r, r + 25)) for r in range(3)]
print([(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24) and (a0, a24, churn(20)) for a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24 in rows])


def make_closures():
    out = []
    for i in range(5):
        cell = [i] * 3
        out.append(lambda cell=cell, j=i: (cell, j))
    churn(100)
    return out


print([f() for f in make_closures()])


class Mgr:
    def __enter__(self):
        return [1, 2, 3]

    def __exit__(self, *exc):
        churn(30)
        return True


with Mgr() as got, Mgr():
    churn(40)
    raise ValueError(['payload', 1])
print(got)


def handled():
    try:
        raise KeyError(['kept', 'alive'])
    except KeyError as e:
        churn(60)
        return e.args[0]


print(handled())
text = ''
for i in range(200):
    text = text + str(i % 10)
print(len(text), text[:20])
