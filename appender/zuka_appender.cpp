// (being written)
#include "zuka_appender.h"
ZUKAAppender::ZUKAAppender() : formatStream(Tubra::CreateHandle()), lock(4000) {}
ZUKAAppender::~ZUKAAppender() { Tubra::DestroyHandle(formatStream); }
bool ZUKAAppender::Init(Tubra::_THandle*) { return false; }
bool ZUKAAppender::SetUpClient() { return false; }
void ZUKAAppender::ReleaseClient() {}
