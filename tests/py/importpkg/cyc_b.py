from . import cyc_a
SEEN = hasattr(cyc_a, 'NAME')
