namespace wf {
int  twice( int value ) { return value*2; }
} // namespace wf
