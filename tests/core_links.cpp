// core_links.cpp - nothing to run: the build links every object of the core into it.
int main()
{
    return 0;
}
