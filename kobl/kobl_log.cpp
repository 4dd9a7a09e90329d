#include "kobl/kobl.h"
