A = 'a-early'
import circ_b
A = 'a-late'
print('circ_a sees', circ_b.B, circ_b.seen_a)
