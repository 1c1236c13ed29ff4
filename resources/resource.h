// Control IDs of the dialog templates, shared by zarnek.rc and the code that drives the dialogs.
#ifndef ZARNEK_RESOURCE_H
#define ZARNEK_RESOURCE_H

// Labels and frames that the code never addresses.
#define IDC_STATIC (-1)

// Settings dialog "ComPropertiesDlg"; OK and Close are IDOK and IDCANCEL.
#define IDC_BROWSE 101
#define IDC_FILE_NAME 111
#define IDC_PORT 112
#define IDC_RATE_LIST 201
#define IDC_LINK_LIST 202
#define IDC_PORT_UPDOWN 301

#endif
