"""The demo's one palette: night blues and plums, warm lamp light, cream and
brass for the interface (the colours of the loading screen)."""
from raster import rgb

INK = rgb('120c14')
NIGHT = rgb('1f2446')
SKY = rgb('5b7aa6')
PLUM = rgb('4f2f58')
ROSE = rgb('c4687a')
AMBER = rgb('f0a35c')
SUN = rgb('ffd79a')
CREAM = rgb('f3e6c4')
GOLD = rgb('e8d3a0')
BRASS = rgb('b98a4a')
RUST = rgb('8a4a2e')
MOSS = rgb('55704a')
LAMP = rgb('ffc46b')
LAMPCORE = rgb('fff1c9')
MOON = rgb('eef0e2')
BROWN = rgb('2a1810')
DARK = rgb('160a05')
