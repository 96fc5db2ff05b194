# The engine's pure parts: warpers, the animation executor, text tags and
# the placement of renders.
from rp_boot import warpers, atl, texttags, disp


def r3(v):
    if isinstance(v, float):
        return round(v, 3)
    if isinstance(v, tuple):
        return tuple([r3(x) for x in v])
    return v


print('-- warpers: ends fixed, shapes differ in the middle')
for name in sorted(warpers.WARPERS):
    w = warpers.WARPERS[name]
    print(name, r3(warpers.apply(w, -1.0)), r3(w(0.25)), r3(w(0.5)), r3(warpers.apply(w, 2.0)))
try:
    warpers.get('wobbly')
except ValueError as e:
    print('ValueError', e)

print('-- interpolation: ints stay pixels, tuples element-wise, others switch')
print(atl.lerp(0, 100, 0.25), atl.lerp(0, 1.0, 0.5), atl.lerp((0, 0.0), (10, 1.0), 0.5),
      atl.lerp('a', 'b', 0.5), atl.lerp('a', 'b', 1.0))
print(atl.expand('align', (0.1, 0.9)), atl.expand('xcenter', 0.3))
try:
    atl.expand('wobble', 1)
except ValueError as e:
    print('ValueError', e)

print('-- a block: set, ease, pause, repeat twice')
b = atl.Block([atl.Interp(None, 0, [('xalign', 0.0)]),
               atl.Interp(warpers.linear, 1.0, [('xpos', 1.0)]),
               atl.Pause(0.5), atl.Repeat(2)])
p = {}
r = atl.Runner(b, p)
for t in (0.0, 0.5, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0, 3.5):
    done = r.update(t)
    print(t, r3(p['xpos']), p['xanchor'], done)

print('-- repeat forever of a timeless block does not spin')
r = atl.Runner(atl.Block([atl.Interp(None, 0, [('alpha', 0.5)]), atl.Repeat()]), {})
print(r.update(1.0), r.props)

print('-- parallel ends with its longest branch; time jumps ahead')
p = {}
b = atl.Block([atl.Parallel([atl.Block([atl.Interp(warpers.linear, 1.0, [('xpos', 100)])]),
                             atl.Block([atl.Interp(warpers.linear, 2.0, [('alpha', 0.0)])])]),
               atl.Interp(None, 0, [('zoom', 2.0)])])
r = atl.Runner(b, p)
for t in (0.5, 1.0, 1.5, 2.0):
    print(t, r.update(t), p.get('xpos'), r3(p.get('alpha')), p.get('zoom'))
p = {}
b = atl.Block([atl.Interp(warpers.linear, 10.0, [('xpos', 1000)]), atl.Time(2.0),
               atl.Interp(None, 0, [('xpos', 7)])])
r = atl.Runner(b, p)
print(r.update(1.0), p['xpos'], r.update(2.5), p['xpos'])

print('-- text tags to runs')
pr = texttags.parse('Hello {b}bold{/b} {color=#f00}red{/color}{w} then{p}next {a=jump:x}link{/a}{nw}')
for run in pr.runs:
    print(run)
print(pr.length, pr.waits, pr.no_wait, pr.links, repr(pr.plain))
pr = texttags.parse('{{literal}} [[x] {size=+10}big{/size} {size=*0.5}small{/size}{fast} fast{space=20}x')
for run in pr.runs:
    print(run)
print(pr.fast, repr(pr.plain))
for bad in ('{nope}x', '{b x'):
    try:
        texttags.parse(bad)
    except ValueError as e:
        print('ValueError', e)

print('-- placement: anchors, zoom, mirror, rotation')
img = (100, 50, (('img', 7, 0, 0, 100, 50, 50.0, 25.0, 100, 50, 0, 1.0, None, None),))
for props in ({'xpos': 0.5, 'xanchor': 0.5, 'ypos': 1.0, 'yanchor': 1.0},
              {'xpos': 10, 'ypos': 20, 'zoom': 2.0, 'alpha': 0.5},
              {'xpos': 0, 'ypos': 0, 'xzoom': -1.0},
              {'xpos': 0, 'ypos': 0, 'rotate': 90}):
    c = disp.transform(img, props, 1280, 720)[0]
    print(r3(c[6:12]))
print(disp.parse_color('#f80'), disp.parse_color('#11223344'), disp.parse_color((1, 2, 3)))
print('-- a double-resolution file has its file size (the story zooms it)')
import _gfx
_gfx.images['a@2x.png'] = (800, 600)
_gfx.images['b.png'] = (800, 600)
for p in ('a@2x.png', 'b.png'):
    r = disp.Image(p).render(0, 0)
    print(p, r[0], r[1], r[2][0][2:6], r[2][0][8:10])
