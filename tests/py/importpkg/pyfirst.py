print('run pyfirst.py')
KIND = 'py'
