// Defines the macro members.cpp defines.
#define WF_FIXTURE_VALUE 4

/* namespace { struct Case {}; }  -- a comment declares nothing */
static const char* const kText = "namespace { struct Case; }";
