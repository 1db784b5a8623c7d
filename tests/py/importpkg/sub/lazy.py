LAZY = 'lazy'
