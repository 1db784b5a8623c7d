from ... import TOP
from ..sib import SIB
VALUE = (TOP, SIB)
