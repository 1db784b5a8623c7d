// Singly linked list nodes, as the GPIO callback records use them.
#pragma once

#include <stddef.h>

typedef struct _snode {
  struct _snode *next;
} sys_snode_t;

typedef struct _slist {
  sys_snode_t *head;
  sys_snode_t *tail;
} sys_slist_t;
