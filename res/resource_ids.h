/* The ids of Kelvora's resources and of the status window's controls, shared
   by kelvora.rc and the code. Plain #defines, so that the resource compiler's
   preprocessor reads this file as the C++ compiler does. */
#ifndef KELVORA_RESOURCE_IDS_H
#define KELVORA_RESOURCE_IDS_H

#define IDD_STATUS 100  /* dialog template of the status window */
#define IDI_KELVORA 101 /* icon group of the program and its window */

#define IDC_RESET 40000             /* push button "Reset" */
#define IDC_QUIT 40001              /* default push button "Quit" */
#define IDC_STATUS 40002            /* static text that shows the status */
#define IDC_OPEN_GOOGLE_EARTH 40003 /* push button "Open Google Earth" */
#define IDC_OPEN_MAP 40004          /* push button "Open map" (the terminal view's key m): the map in the browser */
#define IDC_LOG_LINE 40005          /* static text under the status: the log's counts and the map's address */
#define IDC_OTHER_DEVICES 40006     /* static text under the buttons: the address of the map for other devices */

#endif
