from . import cyc_b
NAME = 'a'
