print('run nsfile.py')
KIND = 'file'
