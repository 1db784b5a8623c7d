from . import sib
from .. import TOP
from .. import dep
from .sib import SIB
from . import lazy
SEEN = (sib.SIB, TOP, dep.DEP, SIB, lazy.LAZY)
