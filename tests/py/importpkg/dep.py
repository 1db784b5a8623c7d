DEP = 'dep'
