/* Settings entry points of the core; included by zavo_core.h. */
#ifndef ZAVO_SETTINGS_H_
#define ZAVO_SETTINGS_H_

#endif /* ZAVO_SETTINGS_H_ */
