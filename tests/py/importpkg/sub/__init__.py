print('init importpkg.sub')
from . import sib
