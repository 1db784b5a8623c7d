KIND = 'inside'
