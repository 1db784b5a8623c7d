print('init deep')
