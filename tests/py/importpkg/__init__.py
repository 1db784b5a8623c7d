print('init importpkg')
TOP = 'top'
