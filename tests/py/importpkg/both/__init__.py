print('init importpkg.both')
