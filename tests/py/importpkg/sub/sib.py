SIB = 'sib'
